// The file-system helpers beneath every stage: telling a full disk apart from other
// failures and the log line that says so, writing all of a buffer, the system's words for
// an error, a folder that could not be made and a search that found nothing told apart
// from one that failed, a file's data flushed to the disk, a copy that replaces its target
// only when whole, the recursive delete, and where a path stands.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/held.h"

namespace bc {

// True for the errors of a write (or a file creation) that found no room on its volume.
bool IsDiskFull(DWORD error);
// True when the volume that holds the existing folder `folder` has so little room left
// that a child process (compiler, linker) that failed there most likely ran out of it.
bool VolumeIsFull(const std::wstring& folder);
// Writes all `size` bytes at the file's position. A write may take fewer bytes than asked
// (Wine does so on a volume that has room for only a part): the rest is written again, so
// that a full disk ends in its own error, which GetLastError() holds on false.
bool WriteAll(HANDLE file, const void* bytes, uint64_t size);
// The system's own words for a Win32 error, with its number: "Access is denied. (error 5)".
// Every log line that says why a call failed takes its reason from here. `module` names a
// library whose own messages come first (WinHTTP's errors are not the system's).
std::wstring ErrorText(DWORD error, HMODULE module = nullptr);
// "  <what> <path>: <ErrorText(error)>\n", the line that names a failed file operation.
// When a delay-loaded function that could not be had failed it (ERROR_MOD_NOT_FOUND or
// ERROR_PROC_NOT_FOUND), the line names that function and its DLL too
// (bc::TakeUnavailableCall).
std::wstring FailureLine(const std::wstring& what, const std::wstring& path, DWORD error);
// "The disk is full (" + where + ") - free some space on it and run setup again.\n"
std::wstring DiskFullLine(const std::wstring& where);
// Whether a folder stands at `folder` after SHCreateDirectoryExW answered `made` for it
// (made now, or there before). Otherwise one line through `log` names the folder and the
// system's reason, followed on a full disk by DiskFullLine, and GetLastError() holds the
// error.
bool FolderMade(int made, const std::wstring& folder, const LogFn& log);
// Whether the error of a file search that found nothing says only that: no entry matched,
// or the folder searched is not there. Any other error is a listing that failed.
bool NothingFound(DWORD error);
// Whether a listing whose FindNextFileW just answered false has listed everything: any
// error but ERROR_NO_MORE_FILES is a listing cut short, and GetLastError() still holds it.
bool ListedToTheEnd();
// Clears the read-only attribute of the file at `path`, one the setup owns, so that it can
// be written, replaced or deleted: Windows refuses all three for a read-only file, and a
// folder's Properties box, a copy from a CD or an archive tool can leave our files so.
// Folders and missing paths are left alone.
void MakeWritable(const std::wstring& path);
// Puts the data of the existing file at `path`, written by any means (a profile-string
// call, a copy, a child process), on the disk rather than in the system's cache: a power
// cut after a true result keeps its bytes. Opened for writing with every sharing allowed,
// so a reader's hold does not stop it, and a brief hold without write sharing is waited out
// (RetryWhileHeld); a read-only file cannot be opened so. False with the error in
// GetLastError().
bool FlushFile(const std::wstring& path);
// Copies `from` over `to` through a copy beside `to` that replaces it only when whole and
// flushed to the disk, so that neither a copy cut short by a full disk nor a power cut
// after the replacement leaves `to` with anything but whole bytes; a read-only `to` is
// replaced too. False with the failure's error in GetLastError(); the copy beside is gone
// then.
bool ReplaceWithCopy(const std::wstring& from, const std::wstring& to);
// Deletes a file or a whole folder tree at the absolute `path`, whatever its depth and
// whatever the current folder: read-only entries included, links inside it removed as links
// and never followed. Waits out a brief hold on a file in it. True when nothing is left at
// `path`; otherwise one line through `log` names the held entry, or the entry that could not
// be deleted and why, and GetLastError() holds the error.
bool RemoveTree(const std::wstring& path, const LogFn& log = {});

// `path` made full against the current folder, without trailing backslashes (a drive's
// root keeps its own); empty when the system cannot make it full.
std::wstring FullPath(const std::wstring& path);
// The three answers to a question that a delete, a claim or a folder choice hangs on. Only
// "file not found", "path not found" and "no more files" (NothingFound) mean that nothing is
// there; any other failure of the query is kCannotTell, and the caller stops.
enum class Answer { kNo, kYes, kCannotTell };
// What stands at a path, asked once.
enum class Standing { kNothing, kFile, kFolder, kCannotTell };
// What stands at `path`. On kCannotTell GetLastError() holds the query's error.
Standing WhatStandsAt(const std::wstring& path);
// Whether the folder `folder` holds any entry at all: kNo for an empty folder or none at all.
// On kCannotTell (a listing that failed) GetLastError() holds the listing's error.
Answer HoldsAnything(const std::wstring& folder);
// The identity of the folder at `folder` as the file system keeps it, which stays with the
// folder through renames and tells it from any other folder made later in its place: the
// volume's serial number (8 hex digits), a space and the folder's file ID (32 hex digits),
// from GetFileInformationByHandle. False with the error in GetLastError() when it cannot be
// read (a missing folder included: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND then).
bool FolderIdentity(const std::wstring& folder, std::string& identity);
// Whether `path` lies somewhere below `folder`, compared as the file system resolves both
// (full paths, any letter case; for entries that exist, 8.3 names and links on the way
// resolved too), so that no other spelling of a place inside `folder` passes as outside.
// kCannotTell, with the error in GetLastError(), when an entry that is there cannot be
// resolved.
Answer LiesInside(const std::wstring& path, const std::wstring& folder);
// LiesInside, or `path` is `folder` itself, by any spelling.
Answer IsOrLiesInside(const std::wstring& path, const std::wstring& folder);

}  // namespace bc
