// krx info: every header field and the four texts of a patch file, for a
// person or (with --json) for a program.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "cli.h"
#include "commands.h"
#include "file.h"
#include "format.h"
#include "texts.h"

namespace krxtool {
namespace {

constexpr const char* kHelp =
    "usage: krx info [--json] PATCH\n"
    "\n"
    "Shows every header field of a KRX patch file and its four texts.\n"
    "  --json   one JSON object instead of the table\n";

struct PatchInfo {
    krx::KrxHeader header;
    std::int64_t fileSize;
    bool textsComplete;
    char label[256], name1[256], name2[256], comment[krx::kMaxCommentLen + 1];
};

std::string FixedText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // Texts are bytes of no stated encoding: each byte is shown as the
            // code point of the same value, so nothing is lost or invalid.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The header's numeric fields, in file order, for both output forms.
template <typename Emit>
void EachNumber(const krx::KrxHeader& h, Emit emit) {
    emit("LabelLen", h.LabelLen, false);
    emit("OldCrc", h.OldCrc, true);
    emit("Aux1", h.Aux1, true);
    emit("Name1Len", h.Name1Len, false);
    emit("NewAccessTime", h.NewAccessTime, false);
    emit("SpareTime", h.SpareTime, false);
    emit("NewWriteTime", h.NewWriteTime, false);
    emit("NewCrc", h.NewCrc, true);
    emit("Aux2", h.Aux2, true);
    emit("Name2Len", h.Name2Len, false);
    emit("BlockSize", h.BlockSize, false);
    emit("NewSize", h.NewSize, false);
    emit("BitAreaSize", h.BitAreaSize, false);
    emit("BlockCount", h.BlockCount, false);
    emit("LiteralOffset", h.LiteralOffset, false);
    emit("CommentLen", h.CommentLen, false);
    emit("PasswordCrc", h.PasswordCrc, true);
    emit("Aux3", h.Aux3, true);
    emit("AuxByte", h.AuxByte, true);
}

std::string Hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08" PRIx32, v);
    return text;
}

void PrintTable(const std::string& path, const PatchInfo& p) {
    const krx::KrxHeader& h = p.header;
    std::printf("%-14s %s (%" PRId64 " bytes)\n", "File", path.c_str(), p.fileSize);
    std::printf("%-14s %s\n", "Magic", FixedText(h.Magic, sizeof h.Magic).c_str());
    std::printf("%-14s %s\n", "Version", FixedText(h.Version, sizeof h.Version).c_str());
    EachNumber(h, [](const char* name, std::uint32_t v, bool hex) {
        if (hex) std::printf("%-14s 0x%s\n", name, Hex(v).c_str());
        else std::printf("%-14s %" PRIu32 "\n", name, v);
    });
    std::printf("%-14s %s\n", "Password", h.PasswordCrc ? "yes" : "no");
    std::printf("%-14s %s\n", "CreatorText", FixedText(h.CreatorText, sizeof h.CreatorText).c_str());
    std::printf("%-14s %s\n", "Label", p.label);
    std::printf("%-14s %s\n", "Name1", p.name1);
    std::printf("%-14s %s\n", "Name2", p.name2);
    std::printf("%-14s %s\n", "Comment", p.comment);
    if (!p.textsComplete) std::printf("warning: the file ends inside its texts\n");
}

void PrintJson(const std::string& path, const PatchInfo& p) {
    const krx::KrxHeader& h = p.header;
    std::string out = "{\"file\":" + JsonString(path) + ",\"fileSize\":" + std::to_string(p.fileSize);
    out += ",\"magic\":" + JsonString(FixedText(h.Magic, sizeof h.Magic));
    out += ",\"version\":" + JsonString(FixedText(h.Version, sizeof h.Version));
    EachNumber(h, [&](const char* name, std::uint32_t v, bool) {
        out += ",\"" + std::string(name) + "\":" + std::to_string(v);
    });
    out += ",\"hasPassword\":" + std::string(h.PasswordCrc ? "true" : "false");
    out += ",\"creatorText\":" + JsonString(FixedText(h.CreatorText, sizeof h.CreatorText));
    out += ",\"label\":" + JsonString(p.label) + ",\"name1\":" + JsonString(p.name1);
    out += ",\"name2\":" + JsonString(p.name2) + ",\"comment\":" + JsonString(p.comment);
    out += ",\"textsComplete\":" + std::string(p.textsComplete ? "true" : "false") + "}\n";
    std::fputs(out.c_str(), stdout);
}

}  // namespace

int RunInfo(int argc, char** argv) {
    if (argc > 0 && IsHelp(argv[0])) {
        std::cout << kHelp;
        return kExitOk;
    }
    const ParsedArgs args = ParseArgs(argc, argv, {}, {"--json"});
    if (!args.error.empty()) return UsageError("info", args.error);
    if (args.operands.size() != 1) return UsageError("info", "expected one PATCH");
    const std::string& path = args.operands[0];

    krx::File file = krx::File::Open(path.c_str(), "rb");
    if (!file) return Failure("cannot open '" + path + "'");
    PatchInfo p{};
    p.fileSize = krx::StreamSize(file.get());
    if (krx::ReadHeaderBlock(file.get(), p.header) < krx::kHeaderSize ||
        !krx::HasMagicAnyCase(p.header)) {
        return Failure("'" + path + "' is not a KRX patch file");
    }
    p.textsComplete = krx::ReadTexts(file.get(), p.header, {p.label, p.name1, p.name2, p.comment});
    if (args.Has("--json")) PrintJson(path, p);
    else PrintTable(path, p);
    return kExitOk;
}

}  // namespace krxtool
