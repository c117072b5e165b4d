#pragma once
// The settings file: connections, settings and the last show path.
namespace orvi {

class App;

// Writes the settings file from the application state. Takes the state lock
// itself (callers must not hold it); logs failures and never fails.
void save_settings(App& app);

}  // namespace orvi
