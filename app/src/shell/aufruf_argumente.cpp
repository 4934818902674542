/*
 * Reads one named argument from a call's argument object as text, as a boolean or as optional
 * text. Each reader returns either the value or an error text that names both the argument and the
 * call. Keys are looked up through finden, which treats an argument value that is not an object
 * like a missing key.
 */
#include "shell/aufruf_argumente.h"

namespace shell {

namespace {

const Json* finden(const Json& argumente, const std::string& schluessel) {
  if (!argumente.is_object()) return nullptr;
  auto it = argumente.find(schluessel);
  // The pointer points into argumente, so it is valid only while the caller's Json lives.
  return it == argumente.end() ? nullptr : &*it;
}

std::string fehlt(const std::string& schluessel, const std::string& aufruf) {
  // For key pfad in call x:y this gives "Aufruf x:y: Argument pfad fehlt".
  return "Aufruf " + aufruf + ": Argument " + schluessel + " fehlt";
}

std::string falsch(const std::string& schluessel, const std::string& aufruf, const char* erwartet) {
  return "Aufruf " + aufruf + ": Argument " + schluessel + " ist " + erwartet;
}

}  // namespace

tl::expected<std::string, std::string> text_argument(const Json& argumente, const std::string& schluessel,
                                                     const std::string& aufruf) {
  const auto* wert = finden(argumente, schluessel);
  if (!wert) return tl::unexpected(fehlt(schluessel, aufruf));
  if (!wert->is_string()) return tl::unexpected(falsch(schluessel, aufruf, "kein Text"));
  return wert->get<std::string>();
}

tl::expected<bool, std::string> bool_argument(const Json& argumente, const std::string& schluessel,
                                              const std::string& aufruf) {
  const auto* wert = finden(argumente, schluessel);
  if (!wert) return tl::unexpected(fehlt(schluessel, aufruf));
  if (!wert->is_boolean()) return tl::unexpected(falsch(schluessel, aufruf, "kein Wahrheitswert"));
  return wert->get<bool>();
}

tl::expected<std::optional<std::string>, std::string> optionales_text_argument(const Json& argumente,
                                                                               const std::string& schluessel,
                                                                               const std::string& aufruf) {
  const auto* wert = finden(argumente, schluessel);
  // Both null and a missing key give an empty optional rather than an error; a number here gives
  // the error ending in "weder Text noch null".
  if (!wert || wert->is_null()) return std::optional<std::string>();
  if (!wert->is_string()) return tl::unexpected(falsch(schluessel, aufruf, "weder Text noch null"));
  return std::optional<std::string>(wert->get<std::string>());
}

}  // namespace shell
