/*
 * Declares the settings record's field list and reads and writes the record through it. Writing
 * walks the same list, so keys come out in schema order. with_presets only decides whether the
 * "presets" key is written at all.
 */
#include "persistence/settings_format.hpp"

#include <string_view>

namespace orvi::json {

const Schema<PersistentSettings>& RecordTraits<PersistentSettings>::schema() {
  using R = PersistentSettings;
  // Every field is optional, so a file lacking any of these keys still reads; the static schema is
  // built on first call.
  static const Schema<R> s{"PersistentSettings",
                           {
                               optional("audioConnections", &R::audioConnections),
                               optional("audioOutputConnections", &R::audioOutputConnections),
                               optional("oscConnections", &R::oscConnections),
                               optional("dmxConnections", &R::dmxConnections),
                               optional("midiConnections", &R::midiConnections),
                               optional("settings", &R::settings),
                               optional("lastShowPath", &R::lastShowPath),
                               optional("presets", &R::presets),
                           }};
  return s;
}

}  // namespace orvi::json

namespace orvi {

Expected<PersistentSettings> read_persistent_settings(std::string_view text) {
  return json::read_text<PersistentSettings>(text);
}

std::string write_persistent_settings(const PersistentSettings& record, bool with_presets) {
  json::Writer w(true);
  w.begin_object();
  for (const auto& f : json::RecordTraits<PersistentSettings>::schema().fields) {
    // Matched by key text, since a field carries only its key; skipping writes no "presets" key at
    // all.
    if (!with_presets && std::string_view(f.key) == "presets") continue;
    w.key(f.key);
    f.write(w, record);
  }
  w.end_object();
  return w.take();
}

}  // namespace orvi
