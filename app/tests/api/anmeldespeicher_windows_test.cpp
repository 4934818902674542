// The login store against the real Credential Manager under Wine. The raw access uses CredWriteW and
// CredReadW directly, with the system's own UTF-16 conversion.

#include <windows.h>
// after windows.h
#include <wincred.h>

#include "anmeldespeicher_faelle.h"

namespace {

// Converts UTF-8 to UTF-16 in two passes: the first call only counts the code units, and the
// second fills a buffer of exactly that length. Empty input returns before either call, so n is
// only ever asked for non-empty text.
std::wstring breit(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The reverse of breit, with the same two passes: count the UTF-8 bytes, then fill a string of
// that size.
std::string schmal(const std::wstring& w) {
  if (w.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The one target name that write, read and delete all use, so every helper here reaches the same
// entry; for the service "x" it is L"geraet.x".
std::wstring ziel(const std::string& dienst) { return breit("geraet." + dienst); }

// Stores the given bytes as the blob with no conversion, so tests can plant blobs the store would
// never write itself, such as an odd length. The copy into daten supplies the non-const pointer
// the struct needs, and an empty blob is passed as nullptr with size 0.
void blob_schreiben(const std::string& dienst, const std::string& bytes) {
  std::wstring z = ziel(dienst);
  std::wstring benutzer = L"geraet";
  std::string daten = bytes;
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = z.data();
  c.CredentialBlobSize = static_cast<DWORD>(daten.size());
  c.CredentialBlob = daten.empty() ? nullptr : reinterpret_cast<BYTE*>(daten.data());
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  c.UserName = benutzer.data();
  // ASSERT only leaves this helper on failure; the calling test runs on.
  ASSERT_TRUE(CredWriteW(&c, 0)) << GetLastError();
}

// Fields are copied out of the CREDENTIALW so that nothing points into the memory CredFree
// releases.
struct Gelesen {
  std::string blob;
  DWORD typ, persist, flags, attribute;
  std::string benutzer;
  bool mit_alias;
};

std::optional<Gelesen> cred_lesen(const std::string& dienst) {
  CREDENTIALW* c = nullptr;
  if (!CredReadW(ziel(dienst).c_str(), CRED_TYPE_GENERIC, 0, &c)) return std::nullopt;
  // UserName may be null and then reads as ""; mit_alias is true only for an alias that is present
  // and non-empty.
  Gelesen g{std::string(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize),
            c->Type,
            c->Persist,
            c->Flags,
            c->AttributeCount,
            c->UserName ? schmal(c->UserName) : "",
            c->TargetAlias != nullptr && c->TargetAlias[0] != 0};
  CredFree(c);
  return g;
}

}  // namespace

namespace roh {

// Reads the blob as UTF-16 code units; with an odd byte count, size / 2 drops the last byte.
std::optional<std::string> lesen(const std::string& dienst) {
  auto g = cred_lesen(dienst);
  if (!g) return std::nullopt;
  return schmal(std::wstring(reinterpret_cast<const wchar_t*>(g->blob.data()), g->blob.size() / 2));
}

// Writes the text as UTF-16 with no terminating zero, two bytes per code unit.
void schreiben(const std::string& dienst, const std::string& text) {
  const std::wstring w = breit(text);
  blob_schreiben(dienst, std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2));
}

// The result is ignored, so clearing an entry that does not exist is harmless.
void loeschen(const std::string& dienst) { CredDeleteW(ziel(dienst).c_str(), CRED_TYPE_GENERIC, 0); }

}  // namespace roh

TEST_F(Anmeldespeicher, TheEntryIsAGenericEnterpriseCredentialWithAUtf16Secret) {
  ASSERT_TRUE(api::anmeldung_speichern(max_m));
  auto g = cred_lesen(aktuell);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->typ, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(g->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(g->flags, 0u);
  EXPECT_EQ(g->attribute, 0u);
  EXPECT_EQ(g->benutzer, "geraet");
  EXPECT_FALSE(g->mit_alias);
  const std::wstring erwartet = breit(api::anmeldung_json(max_m));
  // The blob must be exactly the record's JSON as UTF-16, with nothing before it and no terminator
  // after it.
  EXPECT_EQ(g->blob, std::string(reinterpret_cast<const char*>(erwartet.data()), erwartet.size() * 2));
}

TEST_F(Anmeldespeicher, UnreadableBlobsGiveNoRecordAndAReadableOlderEntryStillMoves) {
  const std::wstring gut = breit(api::anmeldung_json(max_m));
  const std::string bytes(reinterpret_cast<const char*>(gut.data()), gut.size() * 2);
  struct Fall {
    const char* name;
    std::string blob;
  };
  for (const Fall& fall :
       {Fall{"odd byte count", bytes + "x"},
        Fall{"unpaired surrogate", bytes.substr(0, bytes.size() - 2) + std::string("\x3d\xd8", 2)}}) {
    roh::loeschen(alt);
    blob_schreiben(aktuell, fall.blob);
    // An unreadable current entry yields no record and stays exactly as it was, neither deleted
    // nor rewritten.
    EXPECT_FALSE(api::anmeldung_laden()) << fall.name;
    EXPECT_EQ(cred_lesen(aktuell).value().blob, fall.blob) << fall.name;

    // Once a readable older entry exists, loading returns it, rewrites the current entry with its
    // bytes and removes the old one.
    blob_schreiben(alt, bytes);
    EXPECT_EQ(api::anmeldung_laden(), max_m) << fall.name;
    EXPECT_EQ(cred_lesen(aktuell).value().blob, bytes) << fall.name;
    EXPECT_FALSE(cred_lesen(alt)) << fall.name;
  }
}
