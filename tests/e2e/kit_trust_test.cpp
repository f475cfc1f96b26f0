// The kit run as root in an installation where someone has planted symbolic
// links: it must never write through one it did not make.
#include <filesystem>

#include "product_fixture.h"

namespace {

namespace fs = std::filesystem;

using KitTrust = ProductFixture;

TEST_F(KitTrust, PlantedLinksNeverSteerWhereTheKitWrites) {
    struct Plant {
        const char* what;
        const char* link;  // inside the installation
        bool stopsTheRun;
    };
    for (const Plant& plant :
         {Plant{"log", "Trevik.Log", false}, Plant{"work directory", "Trevik15.1", true},
          Plant{"patched directory", "Trevik15.1/PATCHED", true}}) {
        SCOPED_TRACE(plant.what);
        Install(plant.what);
        const std::string elsewhere = work / (std::string("elsewhere-") + plant.what);
        const std::string secret = work / (std::string("secret-") + plant.what);
        const std::string link = product + "/" + plant.link;
        fs::create_directories(elsewhere);
        std::ofstream(secret) << "root only\n";
        fs::create_directories(fs::path(link).parent_path());
        fs::create_symlink(fs::path(link).filename() == "Trevik.Log" ? secret : elsewhere, link);

        const ProgramResult run = Run();
        EXPECT_EQ(ReadAll(secret), "root only\n");
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_TRUE(fs::is_symlink(link));
        if (plant.stopsTheRun) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(run.out.ends_with("\nFatal error.  The directory " + link +
                                          " is a symbolic link.\nNo Vantrel files updated.\n"))
                << run.out;
            ExpectInstalled([](const std::string&) { return false; });
        } else {
            // A log that cannot be opened is passed over; the update goes on.
            EXPECT_EQ(run.exitCode, 0) << run.out;
        }
    }
}

}  // namespace
