/*
 * Sorts OS/2 write errors into those that came while writing and picks the kit's line for them.
 */
#include "write_file.h"

bool FailedWhileWriting(APIRET error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == ERROR_READ_FAULT;
}

const char* WriteFailureReason(APIRET error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? "The disk is full.\n" : "";
}
