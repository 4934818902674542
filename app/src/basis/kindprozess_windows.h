#pragma once
// CreateProcessW for every child of ours: the child inherits the three standard streams it is given and
// no other handle, whatever else of ours is inheritable at that moment (the C runtime's files, say).

#include <windows.h>

#include <string>

namespace basis {

struct Standardstroeme {
  HANDLE ein = nullptr;
  HANDLE aus = nullptr;
  HANDLE fehler = nullptr;
};

// Starts the program (null: the first part of the command line) with the creation flags and the
// environment block (null: ours). Streams that are null or invalid are not passed. ERROR_SUCCESS and the
// new process's handles in `info`, or the error code.
DWORD kind_erzeugen(const wchar_t* programm, std::wstring befehlszeile, DWORD flags, void* umgebung,
                    const Standardstroeme& stroeme, PROCESS_INFORMATION& info);

}  // namespace basis
