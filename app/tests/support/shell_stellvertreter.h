/*
 * Implements shell::App without a display, for unit tests and fuzz targets. Window, tray,
 * menu-entry and event calls are appended as text lines to one protocol, and events and tray
 * images are also kept whole. The nested window, tray and entry classes all write back into the
 * owning object. One mutex guards every recorded list, the tray and the registry, so code under
 * test may call from any thread while the test reads copies. The test steers the answers through
 * k, mit_fenster and fenster_sichtbar.
 */
#pragma once
// A stand-in of the application shell for unit tests and fuzz targets: it records what is asked of the
// window, the tray and the page. The real shell needs a display and its event loop; it is exercised by
// the tests that run the real program.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace testhilfe {

class ShellStellvertreter : public shell::App {
 public:
  struct Ereignis {
    std::string name;
    shell::Json nutzlast;
  };

  class FensterStellvertreter : public shell::Fenster {
   public:
    explicit FensterStellvertreter(ShellStellvertreter& s) : s_(s) {}
    std::string label() const override { return "main"; }
    void zeigen() override { s_.notieren("zeigen"); }
    void entminimieren() override { s_.notieren("entminimieren"); }
    void fokussieren() override { s_.notieren("fokussieren"); }
    void verstecken() override { s_.notieren("verstecken"); }
    bool sichtbar() const override { return s_.fenster_sichtbar; }

   private:
    ShellStellvertreter& s_;
  };

  class EintragStellvertreter : public shell::MenuEintrag {
   public:
    EintragStellvertreter(ShellStellvertreter& s, std::string id) : s_(s), id_(std::move(id)) {}
    std::string id() const override { return id_; }
    void text_setzen(std::string text) override { s_.notieren("eintrag " + id_ + " " + text); }
    void aktiv_setzen(bool aktiv) override { s_.notieren("eintrag " + id_ + (aktiv ? " an" : " aus")); }

   private:
    ShellStellvertreter& s_;
    std::string id_;
  };

  class TrayStellvertreter : public shell::Tray {
   public:
    explicit TrayStellvertreter(ShellStellvertreter& s) : s_(s) {}
    void bild_setzen(shell::TrayBild bild) override {
      {
        // The image is stored under the lock first, and the protocol line is written afterwards.
        // notieren takes sperre_ itself, and std::mutex is not recursive.
        std::lock_guard h(s_.sperre_);
        s_.bilder_.push_back(bild);
      }
      s_.notieren("bild");
    }
    void tooltip_setzen(std::string text) override { s_.notieren("tooltip " + text); }
    std::shared_ptr<shell::MenuEintrag> eintrag(const std::string& id) override {
      auto it = eintraege.find(id);
      return it == eintraege.end() ? nullptr : it->second;
    }
    shell::TrayVorlage vorlage;
    std::map<std::string, std::shared_ptr<shell::MenuEintrag>> eintraege;

   private:
    ShellStellvertreter& s_;
  };

  // The per-user folders lie in the folder given; without one there are none.
  explicit ShellStellvertreter(std::filesystem::path ordner = {}, bool fenster_da = true)
      : mit_fenster(fenster_da), ordner_(std::move(ordner)), fenster_(*this) {}

  shell::Fenster* fenster(const std::string& label) override {
    // A window exists only for the label "main" and only while mit_fenster is true. A test clears
    // that flag to act as if the window were gone.
    return mit_fenster && label == "main" ? &fenster_ : nullptr;
  }
  void senden(const std::string& ereignis, shell::Json nutzlast) override {
    {
      std::lock_guard h(sperre_);
      ereignisse_.push_back({ereignis, std::move(nutzlast)});
    }
    notieren("ereignis " + ereignis);
  }
  tl::expected<std::shared_ptr<shell::Tray>, std::string> tray_anlegen(shell::TrayVorlage vorlage) override {
    auto t = std::make_shared<TrayStellvertreter>(*this);
    for (const auto& m : vorlage.menu)
      if (!m.trenner) t->eintraege[m.id] = std::make_shared<EintragStellvertreter>(*this, m.id);
    t->vorlage = std::move(vorlage);
    // Only the latest tray is kept; a second tray_anlegen replaces it for tray and tray_symbol.
    std::lock_guard h(sperre_);
    tray_ = t;
    return std::shared_ptr<shell::Tray>(t);
  }
  tl::expected<std::shared_ptr<shell::Tray>, std::string> tray(const std::string& id) override {
    std::lock_guard h(sperre_);
    // Fails when no tray was made or when its template id differs from the one asked for.
    if (!tray_ || tray_->vorlage.id != id) return tl::unexpected(std::string("Kein Tray-Symbol ") + id);
    return std::shared_ptr<shell::Tray>(tray_);
  }
  tl::expected<std::filesystem::path, std::string> ordner(shell::Ordner art) override {
    // Without a base folder every kind fails. With base /t, data goes to /t/daten, configuration
    // to /t/konfig and logs to /t/daten/logs.
    if (ordner_.empty()) return tl::unexpected(std::string("Kein Ordner"));
    switch (art) {
      case shell::Ordner::lokale_daten:
        return ordner_ / "daten";
      case shell::Ordner::konfiguration:
        return ordner_ / "konfig";
      case shell::Ordner::log:
        return ordner_ / "daten" / "logs";
    }
    // Reached only for a value outside the three cases.
    return tl::unexpected(std::string("?"));
  }
  // The code is set last: a test that waits for it may end the stand-in right after.
  void beenden(int code) override {
    notieren("beenden " + std::to_string(code));
    exit_code = code;
  }
  const shell::Kontext& kontext() const override { return k; }

  // ---- what the test reads ----
  std::vector<std::string> protokoll() { return kopie(protokoll_); }
  std::vector<Ereignis> ereignisse() { return kopie(ereignisse_); }
  std::vector<shell::TrayBild> bilder() { return kopie(bilder_); }
  std::shared_ptr<TrayStellvertreter> tray_symbol() { return kopie(tray_); }
  // Clears the protocol, the events and the images, but keeps the tray, the registered objects and
  // the exit code.
  void vergessen() {
    std::lock_guard h(sperre_);
    protokoll_.clear();
    ereignisse_.clear();
    bilder_.clear();
  }
  std::atomic<int> exit_code{-1};

  // ---- what the test sets ----
  shell::Kontext k;
  std::atomic<bool> mit_fenster;  // the main window exists
  std::atomic<bool> fenster_sichtbar{false};

 protected:
  // Keeps one object per type; registering the same type again replaces the earlier one.
  void registrieren(std::type_index typ, std::shared_ptr<void> wert) override {
    std::lock_guard h(sperre_);
    verwaltet_[typ] = std::move(wert);
  }
  std::shared_ptr<void> nachschlagen(std::type_index typ) override {
    std::lock_guard h(sperre_);
    auto it = verwaltet_.find(typ);
    return it == verwaltet_.end() ? nullptr : it->second;
  }

 private:
  // Copies under the lock, so the test reads a consistent snapshot while other threads keep
  // recording.
  template <typename T>
  T kopie(const T& wert) {
    std::lock_guard h(sperre_);
    return wert;
  }
  void notieren(std::string zeile) {
    std::lock_guard h(sperre_);
    protokoll_.push_back(std::move(zeile));
  }

  std::filesystem::path ordner_;
  FensterStellvertreter fenster_;
  std::mutex sperre_;
  std::vector<std::string> protokoll_;
  std::vector<Ereignis> ereignisse_;
  std::vector<shell::TrayBild> bilder_;
  std::shared_ptr<TrayStellvertreter> tray_;
  std::map<std::type_index, std::shared_ptr<void>> verwaltet_;
};

}  // namespace testhilfe
