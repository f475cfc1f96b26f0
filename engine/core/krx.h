/*
 * krx.h - the KRX patch engine's public interface.
 *
 * A KRX patch file rebuilds one NEW file from one OLD file. The engine checks
 * that OLD is exactly the revision the patch was made from (CRC-32) before it
 * writes anything, rebuilds NEW block by block, and proves NEW by its CRC-32.
 *
 * The engine keeps one module-wide state: the status of the last apply, a
 * progress callback with its interval, and a password. One apply runs at a
 * time per process; KRX_PatchFile refuses to start while another is decoding.
 * Nothing here is thread-safe.
 *
 * A password is a scramble, not encryption: it XORs the bit area with one
 * byte derived from the password, and the texts and the literal bytes (the
 * new content itself) stay readable. It keeps a patch from being applied by
 * mistake, never from being read.
 */
#ifndef KRX_H
#define KRX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define KRX_API __declspec(dllexport)
#elif defined(__GNUC__)
#define KRX_API __attribute__((visibility("default")))
#else
#define KRX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Called with no arguments between two blocks of an apply, on the caller's thread. */
typedef void (*KrxProgressFn)(void);

/* What KRX_ReadHead reports about a patch file. Texts are NUL-terminated. */
typedef struct KrxHeaderInfo {
    char Version[7];      /* format version text, "1.50" for a supported file */
    char Name1[256];      /* file name the patch is for */
    char Name2[256];      /* second file name (usually equal to Name1) */
    char Label[256];      /* free-form label */
    char Comment[2048];   /* free text; a longer comment is cut to 2047 characters */
    uint32_t OldCrc;      /* CRC-32 the OLD file must have */
    uint16_t BlockSize;   /* length of a full block in bytes */
    uint32_t BlockCount;  /* number of block records */
    uint16_t HasPassword; /* 1 when the bit area is protected by a password */
} KrxHeaderInfo;

/* Status codes of KRX_PatchFile; KRX_ErrorText gives their texts. */
enum {
    KRX_BUSY = -1, /* another apply is decoding */
    KRX_OK = 0,
    KRX_NO_MEMORY = 1,
    KRX_CANT_OPEN_KRX = 2,
    KRX_INVALID_KRX = 3, /* wrong magic, or a file too damaged to read */
    KRX_BAD_VERSION = 4,
    KRX_INCORRECT_OLD = 6,
    KRX_CANT_OPEN_OLD = 7,
    KRX_CANT_CREATE_NEW = 8,
    KRX_NEW_CORRUPTED = 9,
    KRX_SAME_FILE = 10,
    KRX_ALREADY_PATCHED = 11,
    KRX_WRONG_PASSWORD = 12
};

/*
 * Reads a patch file's header and texts into *info without applying it.
 * Returns 1 for a KRX 1.50 file (everything filled), 0 when the file cannot
 * be opened, -1 when it does not start with the magic "KRX" (any letter case),
 * -2 for another version (the numeric fields and Version filled, the texts
 * left as they were). Touches no engine state.
 */
KRX_API int16_t KRX_ReadHead(const char* path, KrxHeaderInfo* info);

/*
 * Every field of a patch header, as KRX_ReadPatchInfo reports it. The record
 * can grow: the caller sets StructSize to sizeof(KrxPatchInfo), and the
 * engine fills only the members that lie within StructSize, so a caller built
 * against an older, shorter record keeps working. Members are only ever
 * added at the end.
 */
typedef struct KrxPatchInfo {
    uint32_t StructSize;    /* set by the caller */
    uint32_t OldCrc;        /* CRC-32 the OLD file must have */
    uint32_t NewCrc;        /* CRC-32 of the NEW file the patch rebuilds */
    uint32_t NewSize;       /* size of NEW in bytes */
    uint32_t NewAccessTime; /* NEW's times, seconds since 1970 (UTC) */
    uint32_t NewWriteTime;
    uint32_t BlockCount;    /* number of block records */
    uint32_t BitAreaSize;   /* bytes of the bit area */
    uint32_t LiteralOffset; /* where the literal area starts in the file */
    uint16_t BlockSize;     /* length of a full block in bytes */
    uint16_t HasPassword;   /* 1 when the bit area is protected by a password */
    /* The rest of the header, in file order. */
    uint32_t SpareTime;   /* a third time field, kept as stored */
    uint32_t PasswordCrc; /* CRC-32 of the password; 0 for none */
    uint32_t Aux1;        /* reserved fields, kept as stored */
    uint32_t Aux2;
    uint32_t Aux3;
    uint16_t CommentLen; /* lengths of the four texts after the header */
    uint8_t LabelLen;
    uint8_t Name1Len;
    uint8_t Name2Len;
    uint8_t AuxByte;      /* reserved, kept as stored */
    char Magic[5];        /* the first four bytes, NUL-terminated ("KRX" in any case) */
    char Version[7];      /* the version field, NUL-terminated ("1.50") */
    char CreatorText[59]; /* the writer's name and version, NUL-terminated */
} KrxPatchInfo;

/*
 * Reads a patch file's header into *info without applying it. Returns as
 * KRX_ReadHead does: 1 for a KRX 1.50 file, 0 when it cannot be opened, -1
 * without the magic, -2 for another version (the fields are filled for -2
 * too). A file shorter than a header reads as if padded with zero bytes.
 * Touches no engine state; *info is untouched for 0 and -1. The four texts
 * themselves come from KRX_ReadHead.
 */
KRX_API int16_t KRX_ReadPatchInfo(const char* path, KrxPatchInfo* info);

/*
 * As KRX_ReadPatchInfo, for a patch held in memory: the first size bytes at
 * data (fewer than a header read as if padded with zero bytes). Returns 1, -1
 * or -2 as KRX_ReadPatchInfo does.
 */
KRX_API int16_t KRX_ReadPatchInfoFromMemory(const void* data, size_t size, KrxPatchInfo* info);

/* CRC-32 (ISO-HDLC) of a whole file; 0 for an empty file or one that cannot be opened. */
KRX_API uint32_t KRX_FileCrc(const char* path);

/* CRC-32 of a NUL-terminated text, terminator excluded; 0 for "". */
KRX_API uint32_t KRX_StringCrc(const char* text);

/* Indexed hash of a text: each step's CRC is XOR-ed with the byte's index.
 * Its low byte is the key that scrambles a protected patch's bit area. */
KRX_API uint32_t KRX_StringHash(const char* text);

/* Extends a finished CRC-32 by one byte; starting from 0 gives the CRC of a sequence. */
KRX_API uint32_t KRX_CrcByte(uint8_t byte, uint32_t crc);

/*
 * Sets the progress callback (NULL for none) and the interval in blocks: the
 * callback runs before block i whenever i modulo the interval (taken unsigned)
 * is 0, so first before block 0. A negative interval calls it before block 0
 * only; an interval of 0 is taken as 1.
 */
KRX_API void KRX_SetProgress(KrxProgressFn fn, int16_t interval);

/* Sets the password of scrambled patches (at most 127 characters are kept;
 * "" clears it). Applying an unprotected patch clears it as well. */
KRX_API void KRX_SetPassword(const char* text);

/* Applies PATCH to OLD and writes NEW. Returns a status code (see the enum)
 * and keeps it for KRX_LastErrorText. NEW is never deleted by the engine.
 * OLD NULL is no file at all, read as an empty one: a patch made from an
 * empty file creates NEW from nothing. */
KRX_API int16_t KRX_PatchFile(const char* patch, const char* oldPath, const char* newPath);

/* The fixed English text of a status code; "Internal error!" for unknown codes. */
KRX_API const char* KRX_ErrorText(int16_t status);

/* The text of the last apply's status; "OK!" before any apply. */
KRX_API const char* KRX_LastErrorText(void);

/* ---- Making patches ------------------------------------------------- */

/* Called now and then while a patch is made: bytes of NEW done, NEW's size. */
typedef void (*KrxMakeProgressFn)(uint64_t done, uint64_t total, void* context);

/* How KRX_MakePatch writes a patch. The record can grow: the caller sets
 * StructSize to sizeof(KrxMakeOptions) (a smaller value than this first
 * layout's is refused with KRX_MAKE_BAD_OPTIONS), and the engine reads only
 * the members that lie within StructSize. A NULL options pointer, and any
 * member left 0 or NULL, means the default. */
typedef struct KrxMakeOptions {
    uint32_t StructSize;        /* set by the caller */
    uint16_t BlockSize;         /* 1..256; 0 for the default of 4 */
    const char* Password;       /* scrambles the bit area; NULL or "" for none; at most 127 bytes */
    const char* Label;          /* NULL for none; at most 255 bytes */
    const char* Comment;        /* NULL for none; at most 2047 bytes */
    const char* Name;           /* Name1 and Name2; NULL for NEW's file name without directory */
    KrxMakeProgressFn Progress; /* NULL for none */
    void* ProgressContext;      /* passed to Progress as it is */
} KrxMakeOptions;

/* Result codes of KRX_MakePatch; KRX_MakeErrorText gives their texts. */
enum {
    KRX_MAKE_OK = 0,
    KRX_MAKE_BAD_BLOCK_SIZE = 1,   /* BlockSize above 256 */
    KRX_MAKE_LABEL_TOO_LONG = 2,   /* more than 255 bytes */
    KRX_MAKE_NAME_TOO_LONG = 3,    /* more than 255 bytes */
    KRX_MAKE_COMMENT_TOO_LONG = 4, /* more than 2047 bytes */
    KRX_MAKE_BAD_PASSWORD = 5,     /* longer than 127 bytes, or one whose CRC-32 is 0 */
    KRX_MAKE_CANT_READ_OLD = 6,
    KRX_MAKE_CANT_READ_NEW = 7,
    KRX_MAKE_NEW_TOO_LARGE = 8, /* NEW of 4 GiB or more, or a patch too large for the header */
    KRX_MAKE_SAME_FILE = 9,     /* PATCH names OLD or NEW */
    KRX_MAKE_CANT_WRITE = 10,   /* PATCH cannot be written */
    KRX_MAKE_NO_MEMORY = 11,
    KRX_MAKE_VERIFY_FAILED = 12, /* internal error: the patch did not rebuild NEW */
    KRX_MAKE_BAD_OPTIONS = 13,   /* StructSize smaller than the first KrxMakeOptions */
    KRX_MAKE_NO_SPACE = 14       /* PATCH cannot be written: its file system is full */
};

/*
 * Writes PATCH, a KRX 1.50 file that rebuilds NEW from OLD. OldCrc, NewCrc,
 * NewSize and the two file times come from the files. The patch is proven by
 * applying it in memory before it is written, and it is written under a
 * temporary name and renamed into place, so PATCH is either left as it was or
 * holds the complete patch. Returns a KRX_MAKE_ code; touches none of the
 * apply's state (status, password, progress).
 */
KRX_API int16_t KRX_MakePatch(const char* oldPath, const char* newPath, const char* patchPath,
                              const KrxMakeOptions* options);

/* The English text of a KRX_MakePatch result; "Internal error!" for unknown codes. */
KRX_API const char* KRX_MakeErrorText(int16_t code);

/* ---- The compact form ----------------------------------------------- */

/*
 * A compact patch is a KRX file stored in far fewer bytes, for a given OLD:
 * the records are kept apart by what they hold, a replaced byte is stored as
 * its difference to the OLD byte it replaces, and the new bytes are
 * compressed (zstd) with OLD as their reference. Expanding it against that
 * OLD gives the KRX file back byte for byte; against any other OLD it cannot
 * be expanded. It opens with a magic of its own, "KRXZ" (docs/format.md
 * has the layout), so KRX_ReadHead refuses it (-1) and the kinds are told
 * apart by magic.
 *
 * The functions return the apply's status codes: KRX_OK; KRX_CANT_OPEN_KRX
 * when the input patch cannot be read; KRX_INVALID_KRX when it is not of the
 * expected form or is damaged; KRX_BAD_VERSION for another version of it;
 * KRX_CANT_OPEN_OLD; KRX_INCORRECT_OLD when OLD's CRC-32 is not the patch's
 * OldCrc; KRX_CANT_CREATE_NEW when the output cannot be written;
 * KRX_SAME_FILE when the output names an input; KRX_NO_MEMORY. The output
 * is written under a temporary name and renamed into place, so it is either
 * left as it was or complete. They touch none of the apply's state.
 */

/* Writes COMPACT, the compact form of the KRX 1.50 file KRX made from OLD. */
KRX_API int16_t KRX_CompactPatch(const char* oldPath, const char* krxPath, const char* compactPath);

/* Flags of the expansions. */
#define KRX_EXPAND_HEAD_ONLY 1u /* write the KRX header and texts alone; OLD is not read */
#define KRX_EXPAND_HEAD_IF_NOT_OLD                                 \
    2u /* when OLD cannot be read or is not the patch's OLD, write \
          the header and texts alone, and still return             \
          KRX_CANT_OPEN_OLD or KRX_INCORRECT_OLD */

/*
 * Writes KRX, the KRX file that the compact patch COMPACT stands for,
 * expanded against OLD (NULL: an empty OLD, or none with KRX_EXPAND_HEAD_ONLY). A KRX
 * file of header and texts alone reads as the whole one does in KRX_ReadHead
 * and KRX_ReadPatchInfo (OldCrc, NewCrc and the texts are there), and never
 * applies: KRX_PatchFile finds its bit area missing (KRX_INVALID_KRX).
 * The file is written as it is expanded: the memory taken is OLD, the
 * compact patch and the decoders' (their tables, and a zstd window never
 * larger than the frame's content), whatever the size of the KRX file; a
 * damaged patch never makes it larger than the size the patch states.
 */
KRX_API int16_t KRX_ExpandPatch(const char* oldPath, const char* compactPath, const char* krxPath,
                                uint32_t flags);

/*
 * As KRX_ExpandPatch, from a compact patch of size bytes held at data into
 * the caller's buffer: the bytes go to out and their number to *length. A
 * buffer of the KrxSize that KRX_ReadCompactInfo reports holds the KRX file
 * and the header alone; a smaller one that does not gives KRX_NO_MEMORY and
 * is left as it was. The file is expanded straight into the buffer, so after
 * another failure the buffer may hold part of it.
 */
KRX_API int16_t KRX_ExpandPatchToMemory(const char* oldPath, const void* data, size_t size,
                                        void* out, size_t capacity, size_t* length, uint32_t flags);

/* 1 when the size bytes at data start with the compact form's magic, else 0. */
KRX_API int KRX_IsCompactPatch(const void* data, size_t size);

/* What KRX_ReadCompactInfo reports; StructSize as in KrxPatchInfo. */
typedef struct KrxCompactInfo {
    uint32_t StructSize; /* set by the caller */
    uint16_t Version;    /* version of the compact form */
    uint16_t Form;       /* 3 the streams, range-coded; 2 the body whole */
    uint64_t KrxSize;    /* bytes of the KRX file it expands to */
    KrxPatchInfo Patch;  /* the KRX header it carries, as KRX_ReadPatchInfo reads it */
} KrxCompactInfo;

/*
 * Reads what a compact patch held in memory says of itself. 1 for a compact
 * patch of a known version (everything filled); -1 without the magic; -2
 * for another version (Version filled); 0 when it ends before the form's
 * content.
 * *info is left alone for -1 and 0.
 */
KRX_API int16_t KRX_ReadCompactInfo(const void* data, size_t size, KrxCompactInfo* info);

#ifdef __cplusplus
}
#endif

#endif /* KRX_H */
