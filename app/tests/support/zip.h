#pragma once
// Linux tests: ZIP archives written by Python's zipfile, which stores any entry name it is given
// (also "../x" or a link), so the tests can build the archives a hostile server would send.

#include <string>
#include <vector>

namespace testhilfe {

struct ZipEintrag {
  std::string name;
  std::string inhalt;
  bool link = false;    // a Unix symbolic link pointing at `inhalt`
  bool gepackt = true;  // deflated, else stored
};

std::string zip_machen(const std::vector<ZipEintrag>& eintraege);
// Several archives with one start of Python.
std::vector<std::string> zips_machen(const std::vector<std::vector<ZipEintrag>>& archive);

}  // namespace testhilfe
