/*
 * Turns a verified update download into an installer file on disk. paket_speichern recognizes the
 * package by its first bytes and creates a fresh owner-only folder with frischer_ordner. It then
 * either writes a bare setup or MSI file there, or unpacks a ZIP archive into the "paket"
 * subfolder and picks an installer among the written files. Unpacking first reads the whole
 * central directory, checking every name with sicherer_pfad and every offset against the archive's
 * bounds, and only then inflates and CRC-checks each entry as it writes it. Any failure removes
 * the fresh folder again.
 */
#include "lib/update_paket.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <random>
#include <system_error>

#include "system/system.h"

namespace nimbo {

namespace fs = std::filesystem;

namespace {

// User-facing error texts; kein_archiv covers every structural, size or checksum failure of the
// archive.
const std::string kein_archiv = "Das Update-Paket ist kein lesbares ZIP-Archiv.";
const std::string unzulaessig =
    "Das Update-Paket wurde abgelehnt: ein Eintrag des Archivs würde außerhalb seines Ordners landen.";
const std::string kein_installer = "Das Update-Archiv enthält kein Setup-Programm (.exe oder .msi).";

// An installer archive holds a few files; far more, or more bytes than this, is no package of ours.
constexpr std::size_t eintraege_grenze = 10000;
// Cap of 2 GiB on the sum of the announced uncompressed sizes, checked while the directory is
// read.
constexpr std::uint64_t entpackt_grenze = 2ull * 1024 * 1024 * 1024;
// Inflated output grows by at most this much at a time.
constexpr std::size_t entpack_stueck = 1024 * 1024;

std::string systemfehler(const std::error_code& fehler) { return system::fehlertext(fehler); }

// Reads 1, 2 or 4 bytes at pos as a little-endian number, e.g. the bytes 50 4B 05 06 give
// 0x06054b50; the caller keeps pos + bytes inside d.
std::uint32_t le(std::string_view d, std::size_t pos, int bytes) {
  std::uint32_t wert = 0;
  for (int i = bytes - 1; i >= 0; --i) wert = (wert << 8) | static_cast<unsigned char>(d[pos + i]);
  return wert;
}

// Lead bytes C0, C1 and those above F4 are refused, and so is a sequence whose continuation bytes
// would run past the end.
bool gueltiges_utf8(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    const auto c = static_cast<unsigned char>(t[i]);
    std::size_t folge;
    if (c < 0x80)
      folge = 0;
    else if ((c & 0xe0) == 0xc0 && c >= 0xc2)
      folge = 1;
    else if ((c & 0xf0) == 0xe0)
      folge = 2;
    else if ((c & 0xf8) == 0xf0 && c <= 0xf4)
      folge = 3;
    else
      return false;
    if (i + folge >= t.size()) return false;
    for (std::size_t j = 1; j <= folge; ++j)
      if ((static_cast<unsigned char>(t[i + j]) & 0xc0) != 0x80) return false;
    i += folge + 1;
  }
  return true;
}

// Only the part before the first dot is compared, upper-cased, so "com1.txt" and "aux.tar.gz"
// count as device names while "console" and "COM0" do not.
bool geraetename(std::string teil) {
  // Windows opens a device for these names, with any extension.
  teil = teil.substr(0, teil.find('.'));
  std::transform(teil.begin(), teil.end(), teil.begin(), [](unsigned char c) { return std::toupper(c); });
  if (teil == "CON" || teil == "PRN" || teil == "AUX" || teil == "NUL") return true;
  return teil.size() == 4 && (teil.compare(0, 3, "COM") == 0 || teil.compare(0, 3, "LPT") == 0) &&
         teil[3] >= '1' && teil[3] <= '9';
}

// The entry's path below the folder, or none when it could point anywhere else.
std::optional<std::vector<std::string>> sicherer_pfad(std::string name, bool& ordner) {
  if (name.empty() || !gueltiges_utf8(name)) return std::nullopt;
  std::replace(name.begin(), name.end(), '\\', '/');
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f ||
        std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return std::nullopt;  // ':' also catches drive letters and alternate data streams
  if (name.front() == '/') return std::nullopt;
  // A trailing slash marks a folder entry: "a/b/" gives ordner true and the parts {"a", "b"}.
  ordner = name.back() == '/';
  if (ordner) name.pop_back();
  std::vector<std::string> teile;
  std::size_t anfang = 0;
  while (true) {
    const auto ende = name.find('/', anfang);
    std::string teil = name.substr(anfang, ende - anfang);
    // Refuses empty parts (from "//"), "." and "..", and also parts ending in a dot or space,
    // which Windows would strip and so map onto a different name.
    if (teil.empty() || teil == "." || teil == ".." || teil.back() == '.' || teil.back() == ' ' ||
        geraetename(teil))
      return std::nullopt;
    teile.push_back(std::move(teil));
    if (ende == std::string::npos) return teile;
    anfang = ende + 1;
  }
}

// One checked directory entry: its split path, whether it is a folder, method 0 (stored) or 8
// (deflate), its CRC-32, and the absolute offset and both sizes of its data.
struct Eintrag {
  std::vector<std::string> pfad;
  bool ordner = false;
  std::uint16_t methode = 0;
  std::uint32_t crc = 0;
  std::size_t daten_anfang = 0;
  std::size_t gepackt = 0;
  std::size_t entpackt = 0;
};

// Each part is built from UTF-8, so names are not reinterpreted in the system's narrow encoding.
fs::path als_pfad(const std::vector<std::string>& teile) {
  fs::path p;
  for (const auto& t : teile) p /= fs::path(std::u8string(t.begin(), t.end()));
  return p;
}

tl::expected<std::vector<Eintrag>, std::string> verzeichnis_lesen(std::string_view a) {
  // The end record sits in the last 22 + 65535 bytes; its comment must reach exactly to the end.
  if (a.size() < 22) return tl::unexpected(kein_archiv);
  std::optional<std::size_t> ende;
  const std::size_t unten = a.size() > 22 + 65535 ? a.size() - 22 - 65535 : 0;
  // Scans backwards from the last position where a 22-byte end record can start; a candidate
  // counts only if its comment length reaches exactly the end. For example, a 100-byte archive
  // without a comment has its record at 78.
  for (std::size_t i = a.size() - 22 + 1; i-- > unten;)
    if (le(a, i, 4) == 0x06054b50 && i + 22 + le(a, i + 20, 2) == a.size()) {
      ende = i;
      break;
    }
  if (!ende) return tl::unexpected(kein_archiv);
  const std::size_t e = *ende;
  // The end record holds the total entry count at offset 10, the directory size at 12 and the
  // directory offset at 16.
  const std::uint32_t anzahl = le(a, e + 10, 2), groesse = le(a, e + 12, 4), start = le(a, e + 16, 4);
  // Several disks and ZIP64 are not what an update package needs.
  if (le(a, e + 4, 2) != 0 || le(a, e + 6, 2) != 0 || le(a, e + 8, 2) != anzahl || anzahl == 0xffff ||
      groesse == 0xffffffff || start == 0xffffffff || anzahl > eintraege_grenze ||
      std::uint64_t{start} + groesse > e)
    return tl::unexpected(kein_archiv);
  // An archive behind the "PK00" marker of a spanned archive may count its offsets from after it.
  const std::size_t versatz =
      a.substr(0, 4) == std::string_view("PK00", 4) && le(a, start, 4) != 0x02014b50 ? 4 : 0;

  std::vector<Eintrag> eintraege;
  std::uint64_t summe = 0;
  std::size_t pos = start + versatz;
  for (std::uint32_t n = 0; n < anzahl; ++n) {
    // Each central header is 46 bytes plus its name, extra field and comment, and must lie before
    // the end record.
    if (pos + 46 > e || le(a, pos, 4) != 0x02014b50) return tl::unexpected(kein_archiv);
    const std::uint32_t erstellt = le(a, pos + 4, 2), flags = le(a, pos + 8, 2), methode = le(a, pos + 10, 2),
                        crc = le(a, pos + 16, 4), gepackt = le(a, pos + 20, 4), entpackt = le(a, pos + 24, 4),
                        nlen = le(a, pos + 28, 2), xlen = le(a, pos + 30, 2), klen = le(a, pos + 32, 2),
                        extern_attr = le(a, pos + 38, 4), lokal = le(a, pos + 42, 4);
    if (pos + 46 + nlen + xlen + klen > e) return tl::unexpected(kein_archiv);
    Eintrag eintrag;
    auto pfad = sicherer_pfad(std::string(a.substr(pos + 46, nlen)), eintrag.ordner);
    // A link made on Unix keeps its type in the high half of the external attributes.
    const bool link = (erstellt >> 8) == 3 && ((extern_attr >> 16) & 0170000) == 0120000;
    if (!pfad || link) return tl::unexpected(unzulaessig);
    eintrag.pfad = std::move(*pfad);
    // Refuses encrypted entries (flag bit 0), methods other than stored and deflate, and ZIP64
    // size markers.
    if ((flags & 1) != 0 || (methode != 0 && methode != 8) || gepackt == 0xffffffff || entpackt == 0xffffffff)
      return tl::unexpected(kein_archiv);
    const std::size_t l = std::size_t{lokal} + versatz;
    // The local header's own name and extra lengths, at offsets 26 and 28, may differ from the
    // central ones, so the data start is taken from them.
    if (l + 30 > a.size() || le(a, l, 4) != 0x04034b50) return tl::unexpected(kein_archiv);
    eintrag.daten_anfang = l + 30 + le(a, l + 26, 2) + le(a, l + 28, 2);
    if (eintrag.daten_anfang + std::uint64_t{gepackt} > a.size()) return tl::unexpected(kein_archiv);
    eintrag.methode = static_cast<std::uint16_t>(methode);
    eintrag.crc = crc;
    eintrag.gepackt = gepackt;
    eintrag.entpackt = entpackt;
    summe += entpackt;
    if (summe > entpackt_grenze) return tl::unexpected(kein_archiv);
    eintraege.push_back(std::move(eintrag));
    pos += 46 + nlen + xlen + klen;
  }
  return eintraege;
}

// Stored entries are copied once both sizes agree; deflate entries are inflated raw (negative
// window bits, no zlib header). Both results are then compared against the directory's CRC-32.
tl::expected<std::string, std::string> inhalt(std::string_view a, const Eintrag& e) {
  const auto gepackt = a.substr(e.daten_anfang, e.gepackt);
  std::string aus;
  if (e.methode == 0) {
    if (e.gepackt != e.entpackt) return tl::unexpected(kein_archiv);
    aus = std::string(gepackt);
  } else {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return tl::unexpected(kein_archiv);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gepackt.data()));
    z.avail_in = static_cast<uInt>(gepackt.size());
    // The output grows with what the stream yields: the announced size is checked, never reserved up
    // front, since a few bytes of directory can announce gigabytes. One byte beyond it shows a stream
    // that is longer.
    int r = Z_OK;
    for (;;) {
      const std::size_t bisher = aus.size();
      // Each step offers at most one megabyte and never more than one byte past the announced
      // size: with entpackt = 10 the first step offers 11 bytes, so a stream that yields 11 bytes
      // is caught.
      const std::size_t platz = std::min<std::size_t>(entpack_stueck, e.entpackt + 1 - bisher);
      aus.resize(bisher + platz);
      z.next_out = reinterpret_cast<Bytef*>(aus.data() + bisher);
      z.avail_out = static_cast<uInt>(platz);
      r = inflate(&z, Z_NO_FLUSH);
      aus.resize(bisher + platz - z.avail_out);
      // Ended, broken, longer than announced, or the input ran out before the stream's end.
      if ((r != Z_OK && r != Z_BUF_ERROR) || aus.size() > e.entpackt || z.avail_out != 0) break;
    }
    inflateEnd(&z);
    // The stream must end exactly at the announced size.
    if (r != Z_STREAM_END || aus.size() != e.entpackt) return tl::unexpected(kein_archiv);
  }
  const auto pruefsumme =
      crc32(0L, reinterpret_cast<const Bytef*>(aus.data()), static_cast<uInt>(aus.size()));
  if (pruefsumme != e.crc) return tl::unexpected(kein_archiv);
  return aus;
}

// errno is cleared first so that a stale value is not reported; EIO is used when the stream fails
// without setting errno.
tl::expected<void, std::string> schreiben(const fs::path& pfad, std::string_view daten) {
  errno = 0;
  std::ofstream aus(pfad, std::ios::binary | std::ios::trunc);
  if (aus) aus.write(daten.data(), static_cast<std::streamsize>(daten.size()));
  if (aus) aus.close();
  if (!aus)
    return tl::unexpected(systemfehler(std::error_code(errno ? errno : EIO, std::generic_category())));
  return {};
}

// The extension is compared case-insensitively, so "SETUP.EXE" matches ".exe".
bool endung(const fs::path& p, const char* gesucht) {
  auto e = p.extension().u8string();
  std::transform(e.begin(), e.end(), e.begin(),
                 [](char8_t c) { return static_cast<char8_t>(std::tolower(c)); });
  return e == std::u8string(reinterpret_cast<const char8_t*>(gesucht));
}

}  // namespace

// Decides by signature alone: "MZ" means an executable, the eight-byte compound-file signature
// means MSI, and ZIP is either "PK" followed by a local header, end record or spanning marker, or
// the "PK00PK\x03\x04" prefix.
std::optional<Paketform> paketform(std::string_view d) {
  if (d.size() >= 2 && d.substr(0, 2) == "MZ") return Paketform::setup;
  if (d.size() >= 8 && d.substr(0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
    return Paketform::msi;
  if (d.size() >= 4 && d.substr(0, 2) == "PK") {
    const auto zwei = d.substr(2, 2);
    if (zwei == std::string_view("\x03\x04", 2) || zwei == std::string_view("\x05\x06", 2) ||
        zwei == std::string_view("\x07\x08", 2))
      return Paketform::zip;
  }
  if (d.size() >= 8 && d.substr(0, 8) == std::string_view("PK00PK\x03\x04", 8)) return Paketform::zip;
  return std::nullopt;
}

tl::expected<fs::path, std::string> frischer_ordner(const fs::path& basis) {
  std::random_device zufall;
  std::error_code fehler;
  // Tries up to 100 random 64-bit names; a name that is taken without an error code leads to the
  // next try, while a real error ends the search at once.
  for (int versuch = 0; versuch < 100; ++versuch) {
    const auto kandidat = basis / fmt::format("nimbo-drive-update-{:08x}{:08x}", zufall(), zufall());
    // create_directory fails on anything already there (file, folder or link), so the folder is ours.
    if (fs::create_directory(kandidat, fehler)) {
      fs::permissions(kandidat, fs::perms::owner_all, fs::perm_options::replace, fehler);
      return kandidat;
    }
    if (fehler) return tl::unexpected(systemfehler(fehler));
  }
  return tl::unexpected(systemfehler(std::make_error_code(std::errc::file_exists)));
}

tl::expected<std::vector<fs::path>, std::string> zip_entpacken(std::string_view archiv,
                                                               const fs::path& ziel) {
  auto eintraege = verzeichnis_lesen(archiv);
  if (!eintraege) return tl::unexpected(eintraege.error());
  std::vector<fs::path> dateien;
  std::error_code fehler;
  for (const auto& e : *eintraege) {
    const fs::path pfad = ziel / als_pfad(e.pfad);
    if (e.ordner) {
      fs::create_directories(pfad, fehler);
      if (fehler) return tl::unexpected(systemfehler(fehler));
      continue;
    }
    auto daten = inhalt(archiv, e);
    if (!daten) return tl::unexpected(daten.error());
    fs::create_directories(pfad.parent_path(), fehler);
    if (fehler) return tl::unexpected(systemfehler(fehler));
    if (auto s = schreiben(pfad, *daten); !s) return tl::unexpected(s.error());
    dateien.push_back(pfad);
  }
  return dateien;
}

tl::expected<Installer, std::string> paket_speichern(std::string_view daten, const fs::path& temp) {
  const auto form = paketform(daten);
  if (!form) return tl::unexpected(std::string("invalid updater binary format"));
  auto ordner = frischer_ordner(temp);
  if (!ordner) return tl::unexpected(ordner.error());
  // All work after the folder exists runs in this lambda, so every error path reaches the cleanup
  // below.
  auto ergebnis = [&]() -> tl::expected<Installer, std::string> {
    if (*form != Paketform::zip) {
      Installer installer{
          *form == Paketform::setup ? PaketArt::setup : PaketArt::msi,
          *ordner / (*form == Paketform::setup ? "Nimbo-Drive-setup.exe" : "Nimbo-Drive.msi")};
      if (auto s = schreiben(installer.datei, daten); !s) return tl::unexpected(s.error());
      return installer;
    }
    auto dateien = zip_entpacken(daten, *ordner / "paket");
    if (!dateien) return tl::unexpected(dateien.error());
    // The first written file, in archive order, whose extension is .exe or .msi decides the
    // installer kind.
    for (const auto& d : *dateien) {
      if (endung(d, ".exe")) return Installer{PaketArt::setup, d};
      if (endung(d, ".msi")) return Installer{PaketArt::msi, d};
    }
    return tl::unexpected(kein_installer);
  }();
  if (!ergebnis) {
    std::error_code ignoriert;
    // On failure the whole fresh folder goes, including anything already unpacked; errors from the
    // removal are ignored.
    fs::remove_all(*ordner, ignoriert);
  }
  return ergebnis;
}

}  // namespace nimbo
