// krx info: every header field and the four texts of a patch file, for a
// person or (with --json) for a program, through the engine's public reads.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "compact_form.h"
#include "krx.h"
#include "outputs.h"

namespace krxtool {
namespace {

const Command kInfo = {
    "info",
    "usage: krx info [--json] PATCH\n"
    "\n"
    "Shows every header field of a KRX patch file and its four texts. Of a\n"
    "compact patch ('krx compact') it shows the same, read from the KRX header\n"
    "it carries, and the size of the KRX patch it expands to.\n"
    "PATCH '-' is standard input.\n"
    "\n"
    "      --json             one JSON object instead of the table\n"
    "  -h, --help             this text\n"
    "      --version          the program's version\n"
    "\n"
    "Exit status: 0 when PATCH was read; 1 when it is no KRX patch; 2 for a usage error.\n",
    {{"--json", 0, false}},
};

constexpr std::int64_t kHeaderSize = 128;

struct PatchInfo {
    KrxPatchInfo fields{};
    KrxHeaderInfo texts{};
    std::int64_t fileSize = 0;
    bool textsComplete = false;
    std::optional<KrxCompactInfo> compact;  // of a compact patch
};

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

// The length of the UTF-8 sequence that starts text at i, 0 when none does
// (a stray continuation byte, an overlong form, a surrogate, a cut end).
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t min = 0, cp = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC0 && lead < 0xE0) {
        length = 2, min = 0x80, cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3, min = 0x800, cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4, min = 0x10000, cp = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80) return 0;
        cp = cp << 6 | (byte(i + k) & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

// A text of the patch as it may go to a terminal. A hostile patch could
// otherwise move the cursor, retitle the window or forge lines of the table
// with control characters: C0, DEL and C1 (the 8-bit CSI among them, raw or
// as UTF-8) become escapes, as do bytes that are no UTF-8 (a terminal in an
// 8-bit mode takes 0x9B as CSI). Printable text, UTF-8 included, stays as
// it is; a backslash too, since names of the product's files hold them.
std::string Shown(std::string_view text) {
    std::string out;
    char escaped[8];
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Length(text, i);
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length == 1 && c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
        } else if (c1) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x",
                          static_cast<unsigned char>(text[i + 1]));
            out += escaped;
        } else if (length > 1) {
            out.append(text.substr(i, length));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
        i += std::max<std::size_t>(length, 1);
    }
    return out;
}

// The header's numeric fields, in file order, for both output forms.
template <typename Emit>
void EachNumber(const KrxPatchInfo& h, Emit emit) {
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

void PrintTable(const std::string& name, const PatchInfo& p) {
    const KrxPatchInfo& h = p.fields;
    std::printf("%-14s %s (%" PRId64 " bytes)\n", "File", Shown(name).c_str(), p.fileSize);
    if (p.compact) {
        std::printf("%-14s compact, version %u, of a KRX patch of %" PRIu64 " bytes\n", "Form",
                    unsigned{p.compact->Version}, p.compact->KrxSize);
    }
    std::printf("%-14s %s\n", "Magic", Shown(h.Magic).c_str());
    std::printf("%-14s %s\n", "Version", Shown(h.Version).c_str());
    EachNumber(h, [](const char* field, std::uint32_t v, bool hex) {
        if (hex)
            std::printf("%-14s 0x%08" PRIx32 "\n", field, v);
        else
            std::printf("%-14s %" PRIu32 "\n", field, v);
    });
    std::printf("%-14s %s\n", "Password",
                h.HasPassword ? "yes (a scramble, not encryption)" : "no");
    std::printf("%-14s %s\n", "CreatorText", Shown(h.CreatorText).c_str());
    std::printf("%-14s %s\n", "Label", Shown(p.texts.Label).c_str());
    std::printf("%-14s %s\n", "Name1", Shown(p.texts.Name1).c_str());
    std::printf("%-14s %s\n", "Name2", Shown(p.texts.Name2).c_str());
    std::printf("%-14s %s\n", "Comment", Shown(p.texts.Comment).c_str());
    if (!p.textsComplete) std::printf("warning: the file ends inside its texts\n");
}

void PrintJson(const std::string& name, const PatchInfo& p) {
    const KrxPatchInfo& h = p.fields;
    std::string out =
        "{\"file\":" + JsonString(name) + ",\"fileSize\":" + std::to_string(p.fileSize);
    if (p.compact) {
        out += ",\"compactVersion\":" + std::to_string(p.compact->Version) +
               ",\"krxSize\":" + std::to_string(p.compact->KrxSize);
    }
    out += ",\"magic\":" + JsonString(h.Magic) + ",\"version\":" + JsonString(h.Version);
    EachNumber(h, [&](const char* field, std::uint32_t v, bool) {
        out += ",\"" + std::string(field) + "\":" + std::to_string(v);
    });
    out += ",\"hasPassword\":" + std::string(h.HasPassword ? "true" : "false");
    out += ",\"creatorText\":" + JsonString(h.CreatorText);
    out += ",\"label\":" + JsonString(p.texts.Label) + ",\"name1\":" + JsonString(p.texts.Name1);
    out +=
        ",\"name2\":" + JsonString(p.texts.Name2) + ",\"comment\":" + JsonString(p.texts.Comment);
    out += ",\"textsComplete\":" + std::string(p.textsComplete ? "true" : "false") + "}\n";
    std::fputs(out.c_str(), stdout);
}

// A compact patch: the header it carries, and its texts from the KRX header
// and texts alone, which the engine writes without OLD.
std::string ReadCompact(const std::string& path, PatchInfo& p) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    KrxCompactInfo info{};
    info.StructSize = sizeof info;
    const int16_t read = KRX_ReadCompactInfo(bytes.data(), bytes.size(), &info);
    if (read == -2) return "a version of the compact form that this krx does not know";
    if (read != 1) return "a damaged compact patch";
    p.compact = info;
    p.fields = info.Patch;
    cli::TempDir temp;
    const std::string head = temp.File("head.krx");
    if (temp.error() != 0) return cli::ErrorText(temp.error());
    if (KRX_ExpandPatch(nullptr, path.c_str(), head.c_str(), KRX_EXPAND_HEAD_ONLY) != KRX_OK) {
        return "a damaged compact patch";
    }
    p.textsComplete = KRX_ReadHead(head.c_str(), &p.texts) == 1;
    return "";
}

// Reads the header and, for a KRX 1.50 file, the texts. An empty reason
// when it worked.
std::string Read(const std::string& path, PatchInfo& p) {
    if (const int error = ReadError(path)) return cli::ErrorText(error);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return cli::ErrorText(errno);
    p.fileSize = st.st_size;
    if (IsCompactFile(path)) return ReadCompact(path, p);
    p.fields.StructSize = sizeof p.fields;
    if (p.fileSize < kHeaderSize || KRX_ReadPatchInfo(path.c_str(), &p.fields) < 0) {
        return "not a KRX patch file";
    }
    // The engine reads the texts of a KRX 1.50 file only; those of another
    // version stay empty. A file that ends inside its texts gives what it has.
    (void)KRX_ReadHead(path.c_str(), &p.texts);
    const std::int64_t texts = std::int64_t{p.fields.LabelLen} + p.fields.Name1Len +
                               p.fields.Name2Len + p.fields.CommentLen;
    p.textsComplete = p.fileSize >= kHeaderSize + texts;
    return "";
}

}  // namespace

int RunInfo(int argc, char** argv) {
    cli::ParsedArgs args;
    if (auto done = ReadArgs(kInfo, argc, argv, args)) return *done;
    if (args.operands.size() != 1) return UsageError("info", "expected one PATCH");
    const std::string& name = args.operands[0];

    std::optional<cli::TempDir> temp;
    std::string path = name;
    if (name == cli::kStream) {
        temp.emplace();
        path = temp->File("patch.krx");
        const int error = temp->error() != 0 ? temp->error() : cli::SaveStdin(path);
        if (error != 0) return Fail("cannot read patch", name, cli::ErrorText(error));
    }
    PatchInfo p;
    if (const std::string reason = Read(path, p); !reason.empty()) {
        return Fail("cannot read patch", name, reason);
    }
    if (args.Has("--json"))
        PrintJson(name, p);
    else
        PrintTable(name, p);
    return kExitOk;
}

}  // namespace krxtool
