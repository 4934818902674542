#pragma once
// Helpers of the Windows tests under Wine: each undoes at its end what it changed in the prefix.

// clang-format off
#include <windows.h>
// clang-format on

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "basis/griff_windows.h"

namespace testhilfe {

// An environment variable of this process; none when it is not set.
std::optional<std::wstring> umgebung_lesen(const std::wstring& name);

// Environment variables of this process for the test's life; restored after.
class Umgebung {
 public:
  Umgebung() = default;
  Umgebung(const Umgebung&) = delete;
  Umgebung& operator=(const Umgebung&) = delete;
  ~Umgebung();
  void setzen(const std::wstring& name, const std::optional<std::wstring>& wert);

 private:
  std::map<std::wstring, std::optional<std::wstring>> alt_;
};

// A drive letter occupied through a DOS device while it lives.
class DosLaufwerk {
 public:
  explicit DosLaufwerk(char buchstabe);
  DosLaufwerk(const DosLaufwerk&) = delete;
  DosLaufwerk& operator=(const DosLaufwerk&) = delete;
  ~DosLaufwerk();
  bool ok() const { return ok_; }

 private:
  std::wstring name_;
  bool ok_ = false;
};

// A registry key created by the test and removed with everything below it at the end.
class TestSchluessel {
 public:
  TestSchluessel(HKEY wurzel, std::wstring pfad);
  TestSchluessel(const TestSchluessel&) = delete;
  TestSchluessel& operator=(const TestSchluessel&) = delete;
  ~TestSchluessel();
  bool ok() const { return ok_; }
  // Sets a text value; false when the key cannot be opened.
  bool text(const wchar_t* name, const std::wstring& wert, DWORD typ = REG_SZ);

 private:
  HKEY wurzel_;
  std::wstring pfad_;
  bool ok_ = false;
};

// Starts a program (in the given working folder, else in this process's) and ends it at the end if it
// still runs.
class Prozess {
 public:
  explicit Prozess(const std::filesystem::path& programm, const std::wstring& argumente = L"",
                   const std::filesystem::path& ordner = {});
  ~Prozess();
  bool gestartet() const { return static_cast<bool>(prozess_); }
  DWORD pid() const { return pid_; }
  HANDLE handle() const { return prozess_.get(); }
  bool laeuft() const;
  bool endet_binnen(DWORD ms) const;
  DWORD exit_code() const;

 private:
  basis::Griff prozess_;
  DWORD pid_ = 0;
};

// This test binary again, running only the one test named (a disabled one, which exists for this): the
// child of a test that needs a process of its own. The environment tells the child its role.
Prozess test_im_kind(const std::string& test, const std::wstring& argumente,
                     const std::filesystem::path& ordner);

// Runs a command line to its end (at most five minutes); its exit code, -1 when it did not start.
int ausfuehren(const std::wstring& befehlszeile);

// Handles this thread's window messages until the condition holds or the bound runs out.
bool pumpen_bis(const std::function<bool()>& bedingung,
                std::chrono::milliseconds grenze = std::chrono::seconds(30));

// The files and folders another process holds handles to, seen through a copy of each of its handles;
// none when the process cannot be opened.
std::optional<std::vector<std::wstring>> offene_dateien(DWORD pid);

// The temporary folder as GetTempPathW gives it, with its trailing backslash.
std::wstring temp_pfad();

}  // namespace testhilfe
