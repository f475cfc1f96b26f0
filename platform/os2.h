/*
 * os2.h - the operating-system services of the kit, under their OS/2
 * control-program names and argument shapes.
 *
 * The driver reaches the system only through these calls. Every call returns
 * an OS/2 error number (0 for success), whatever system lies beneath, so that
 * the driver's error texts and decisions are the same everywhere. On POSIX
 * systems each family of services lives in its own source in platform/posix/;
 * a port to another system supplies those sources again.
 */
#ifndef TREVIK_OS2_H
#define TREVIK_OS2_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* OS/2's fixed-width types: ULONG is 32 bits wide, as in the 32-bit API. */
typedef uint32_t ULONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t UCHAR;
typedef ULONG APIRET;
typedef ULONG HMODULE;
typedef char* PCHAR;
typedef const char* PCSZ;
typedef void* PVOID;

/* Error numbers. */
enum {
    NO_ERROR = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_WRITE_PROTECT = 19,
    ERROR_NOT_READY = 21,
    ERROR_CRC = 23,
    ERROR_BAD_LENGTH = 24,
    ERROR_READ_FAULT = 30,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_HANDLE_DISK_FULL = 39,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_BUFFER_OVERFLOW = 111,
    ERROR_DISK_FULL = 112,
    ERROR_INVALID_LEVEL = 124,
    ERROR_MOD_NOT_FOUND = 126,
    ERROR_BAD_EXE_FORMAT = 193,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_INVALID_RESOURCE_TYPE = 1810,
    ERROR_RESOURCE_NOT_FOUND = 1812,
    ERROR_RESOURCE_DATA_INVALID = 1813
};

/* ---- Modules and the process (modules.cpp, process.cpp) ---- */

/* The thread block is not used by the kit; it exists for the call's shape. */
typedef struct TIB {
    ULONG tib_ordinal;
} TIB;

typedef struct PIB {
    ULONG pib_ulpid;
    ULONG pib_ulppid;
    HMODULE pib_hmte; /* the module handle of the process's executable */
} PIB;

/* 0 and a handle when some running process uses a module of that name
 * (the file name less its extension, compared without regard to case);
 * ERROR_MOD_NOT_FOUND otherwise. */
APIRET DosQueryModuleHandle(PCSZ pszModname, HMODULE* phmod);

/* Writes the module's absolute path into pch (cbName bytes, terminator
 * included). A path that does not fit is never cut: pch gets "" and the
 * result is ERROR_BAD_LENGTH. */
APIRET DosQueryModuleName(HMODULE hmod, ULONG cbName, PCHAR pch);

/* Opens a file as a module for its resources only; no code is mapped.
 * ERROR_FILE_NOT_FOUND when it does not exist. pszFailName may be NULL. */
APIRET DosLoadModule(PCHAR pszFailName, ULONG cbFailName, PCSZ pszModname, HMODULE* phmod);

/* The first call opens the process's own executable and keeps it open:
 * pib_hmte stands for that descriptor, through which its resources are read,
 * whatever its path names later. The kit makes this call first thing. */
APIRET DosGetInfoBlocks(TIB** pptib, PIB** pppib);

/* ---- Date and time (datetime.cpp) ---- */

typedef struct DATETIME {
    UCHAR hours;
    UCHAR minutes;
    UCHAR seconds;
    UCHAR hundredths;
    UCHAR day;
    UCHAR month;
    USHORT year;
    SHORT timezone; /* minutes west of UTC, as on OS/2 */
    UCHAR weekday;  /* 0 = Sunday */
} DATETIME;

APIRET DosGetDateTime(DATETIME* pdt);

/* ---- File-system information (fsinfo.cpp) ---- */

enum { FERR_DISABLEHARDERR = 0, FERR_ENABLEHARDERR = 1 };
enum { FSIL_ALLOC = 1 };

typedef struct FSALLOCATE {
    ULONG idFileSystem;
    ULONG cSectorUnit;
    ULONG cUnit;
    ULONG cUnitAvail;
    USHORT cbSector;
} FSALLOCATE;

/* Hard-error pop-ups on or off. POSIX has none; the call succeeds. */
APIRET DosError(ULONG error);

/* Allocation record of the volume that holds pszPath. POSIX has no drive
 * numbers, so the volume is named by any path on it. Free bytes are
 * cSectorUnit x cUnitAvail x cbSector; unit counts beyond 32 bits saturate. */
APIRET DosQueryFSInfo(PCSZ pszPath, ULONG ulInfoLevel, PVOID pBuf, ULONG cbBuf);

/* The number that stands for the volume holding pszPath in messages, where
 * OS/2 shows a drive number: the device number, or 0 when it is unknown. */
ULONG DosQueryPathDrive(PCSZ pszPath);

/* ---- Resources (resources.cpp) ---- */

/* 0 and the size when the module's payload store lists (type, id), also when
 * the entry turns out damaged later; ERROR_RESOURCE_NOT_FOUND when the store
 * lacks it or the module has no store. When the store's directory itself is
 * damaged every resource is reported present, so that DosGetResource reports
 * the damage instead of the kit taking it for an empty payload. */
APIRET DosQueryResourceSize(HMODULE hmod, ULONG idt, ULONG idn, ULONG* pulsize);

/* 0 and read-only access to the resource's bytes, proven by their checksum;
 * ERROR_RESOURCE_DATA_INVALID for a damaged entry or store, ERROR_READ_FAULT
 * when the module cannot be read. Free the bytes with DosFreeResource. */
APIRET DosGetResource(HMODULE hmod, ULONG idt, ULONG idn, PVOID* ppb);

APIRET DosFreeResource(PVOID pb);

/* Not an OS/2 service: proves the whole module file, the program and every
 * resource it carries, before any is used, so that a damaged kit is found
 * before it changes anything. NO_ERROR when the file is whole, store and
 * all, or a program that carries nothing; ERROR_BAD_EXE_FORMAT when the
 * program itself is cut short (a truncated kit that lost its store and some
 * of the program) or does not match the checksum its store keeps of it;
 * ERROR_RESOURCE_DATA_INVALID when the store is damaged, cut short or of a
 * version this reader does not know; ERROR_READ_FAULT when the module cannot
 * be read. The process's own executable (pib_hmte) is proven and read
 * through the one descriptor opened for it, never through its path. */
APIRET DosVerifyResources(HMODULE hmod);

/* Not an OS/2 service: reads up to cb bytes of the module file that lie at
 * offset `at` past the end of its program image, where a kit's payload
 * begins, into pb, and sets *pcbActual to the bytes read (fewer at the end
 * of the file). It needs neither the store's trailer nor its directory: a
 * kit reads what heads its payload even when the rest is damaged.
 * ERROR_BAD_EXE_FORMAT when the file's program image cannot be told,
 * ERROR_READ_FAULT when the module cannot be read. */
APIRET DosReadPayloadHead(HMODULE hmod, ULONG at, PVOID pb, ULONG cb, ULONG* pcbActual);

/* ---- Files and directories (files.cpp, copy.cpp, file_in_use.cpp, attributes.cpp) ---- */

enum { DCPY_EXISTING = 1 };
enum { FIL_STANDARD = 1 };
enum {
    FILE_NORMAL = 0x00,
    FILE_READONLY = 0x01,
    FILE_HIDDEN = 0x02,
    FILE_SYSTEM = 0x04,
    FILE_DIRECTORY = 0x10,
    FILE_ARCHIVED = 0x20
};

typedef struct FDATE {
    USHORT day : 5;
    USHORT month : 4;
    USHORT year : 7; /* years since 1980 */
} FDATE;

typedef struct FTIME {
    USHORT twosecs : 5;
    USHORT minutes : 6;
    USHORT hours : 5;
} FTIME;

typedef struct FILESTATUS3 {
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    ULONG attrFile;
} FILESTATUS3;

/* Extended attributes are not supported; pass NULL. */
APIRET DosCreateDir(PCSZ pszDirName, PVOID peaop2);
APIRET DosDeleteDir(PCSZ pszDir);

/* Deletes one file; never a directory. */
APIRET DosDelete(PCSZ pszFile);

/* Not an OS/2 service: 1 when the path itself, not what it names, is a
 * symbolic link; 0 otherwise, also when nothing is there. A privileged kit
 * must not write through a link that someone else may have planted. */
ULONG DosIsSymbolicLink(PCSZ pszPath);

/* Not an OS/2 service (entries.cpp): what is at the path itself, a link as a
 * link: PATHKIND_NOTHING (also when a directory on the way is missing or is
 * not one), _FILE (a regular file), _LINK, _DIRECTORY or _OTHER (a FIFO, a
 * device, a socket). NO_ERROR, or the error of reaching the path. */
#define PATHKIND_NOTHING 0
#define PATHKIND_FILE 1
#define PATHKIND_LINK 2
#define PATHKIND_DIRECTORY 3
#define PATHKIND_OTHER 4
APIRET DosQueryPathKind(PCSZ pszPath, ULONG* pulKind);

/* Not OS/2 services (entries.cpp): a product's symbolic links. DosQueryLink
 * gives the target of the link at pszPath (ERROR_INVALID_PARAMETER when it is
 * not one, ERROR_BUFFER_OVERFLOW when the target does not fit).
 * DosCreateLink puts a link to pszTarget at pszPath in one step, replacing a
 * file or link there, never a directory; its directory reaches the disk as
 * DosCopy's does. */
APIRET DosQueryLink(PCSZ pszPath, PCHAR pszTarget, ULONG cbTarget);
APIRET DosCreateLink(PCSZ pszTarget, PCSZ pszPath);

/* Not an OS/2 service (entries.cpp): gives the file or directory at pszPath
 * the permission bits ulMode (within 07777, set-user-ID and set-group-ID
 * included); anything else there, a link included, is refused
 * (ERROR_ACCESS_DENIED). */
APIRET DosSetPathMode(PCSZ pszPath, ULONG ulMode);

/* Copies one file. With DCPY_EXISTING an existing target is replaced, never
 * seen half-written; a read-only target is refused (ERROR_ACCESS_DENIED) and
 * so is a module in use (ERROR_SHARING_VIOLATION). */
APIRET DosCopy(PCSZ pszSrc, PCSZ pszDst, ULONG ulOptions);

/* Not an OS/2 service (file_in_use.cpp): finding the users of a module means
 * looking at every running process. After DosRememberModuleUse, the first
 * DosCopy that needs to know looks once and every later one reuses what it
 * saw, until DosForgetModuleUse; without it every copy looks afresh. Each
 * later copy first reads the processes started since the look (two short
 * reads tell whether there are any), so a module that one of them loaded is
 * in use. A process the look read that loads a module later is not seen,
 * and DosCopy then puts the new content in place as DosReplaceModule would:
 * never in the file the process loaded, which keeps its content. What a
 * look keeps is bounded whatever other processes map: a look that saw more
 * files than it may keep keeps nothing, and the copies then take one look
 * for each directory they write to, each keeping which files of that
 * directory are in use (a file that came into the directory after that look
 * is not seen as in use). The processes a look read, four bytes each, are
 * kept with it. DosQueryModuleHandle, asked before the look is taken, takes it with its
 * own look at the processes; asked later, it looks afresh. Calls do not
 * nest: a second DosRememberModuleUse keeps the look already taken. Both
 * return NO_ERROR. */
APIRET DosRememberModuleUse(void);
APIRET DosForgetModuleUse(void);

/* Not an OS/2 service (files.cpp): a phase that writes many files durably
 * into a few directories waits for each directory once. After
 * DosDeferDirectoryFlush, a file that DosCopy, DosReplaceModule or the kit's
 * other durable writers put in place has its data on disk before it takes its
 * name, as always, but its name reaches the disk only with the next
 * DosFlushDirectories, which flushes every directory written since, once
 * each, and ends the deferral. It returns the first failure. Deferrals do not
 * nest: a second DosDeferDirectoryFlush returns ERROR_INVALID_PARAMETER. */
APIRET DosDeferDirectoryFlush(void);
APIRET DosFlushDirectories(void);

/* Not an OS/2 service (files.cpp): what OS/2's DosResetBuffer does for an
 * open file, by path: the file's data and its name reach the disk. */
APIRET DosFlushFile(PCSZ pszFile);

/* Not an OS/2 service (tree.cpp): proves the installation and opens it as the
 * tree that every later file service works beneath. A privileged kit must
 * not act in a tree that another user can change: pszDir and every directory
 * from / down to it must be owned by root or the kit's user and be writable
 * by neither group nor others, except a sticky directory of root's or the
 * user's (/tmp) whose next component is owned by root or that user. Symbolic
 * links on the way are followed only where such a user made them. Then
 * pszDir is opened once, and every file service reaches a path inside it
 * through that descriptor, one component at a time, following no link.
 * NO_ERROR; ERROR_ACCESS_DENIED with the first directory that fails the rule
 * in pszBad and its owner's name in pszOwner; or the error of reaching it. */
APIRET DosOpenTrustedTree(PCSZ pszDir, PCHAR pszBad, ULONG cbBad, PCHAR pszOwner, ULONG cbOwner);

/* Not an OS/2 service (tree.cpp): NO_ERROR when nothing is at pszPath or what
 * is there is owned by root or the kit's user and, unless it is a symbolic
 * link (judged as itself, never by what it names), is writable by neither
 * group nor others; ERROR_ACCESS_DENIED with the owner's name in pszOwner
 * otherwise. */
APIRET DosQueryTrust(PCSZ pszPath, PCHAR pszOwner, ULONG cbOwner);

/* Not an OS/2 service (prepare.cpp): readies the process for an update that
 * must run to its end: a console that goes away (a closed pipe) no longer
 * ends it, and the memory it frees is kept for the next file. */
APIRET DosPrepareProcess(void);

/* Puts the content of pszNewModule at pszOldModule, also while running
 * processes have the old module mapped; they go on using the old content.
 * A backup module is not supported (ERROR_INVALID_PARAMETER): pass NULL. */
APIRET DosReplaceModule(PCSZ pszOldModule, PCSZ pszNewModule, PCSZ pszBackupModule);

APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf);
APIRET DosSetPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf,
                      ULONG flOptions);

#ifdef __cplusplus
}
#endif

#endif /* TREVIK_OS2_H */
