// The settings file einstellungen.json as the program reads it at start, and the writer's file read back.

#include "zustand/einstellungen.h"

#include <filesystem>
#include <string>

#include "pruefen.h"

namespace {
std::filesystem::path datei;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  datei = fuzz::arbeitsordner() / "einstellungen.json";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* daten, std::size_t groesse) {
  const auto buchstabe = nimbo::einstellungen_aus_text(fuzz::als_text(daten, groesse));
  if (!buchstabe) return 0;
  fuzz::pruefen(*buchstabe >= 'A' && *buchstabe <= 'Z', "Buchstabe außerhalb A-Z");
  // What the writer makes of an accepted letter reads back as the same letter.
  nimbo::einstellungen_speichern(datei, *buchstabe);
  fuzz::pruefen(nimbo::einstellungen_lesen(datei) == buchstabe,
                "Buchstabe übersteht Schreiben und Lesen nicht");
  return 0;
}
