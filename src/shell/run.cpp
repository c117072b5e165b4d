#include "shell/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/app.hpp"
#include "app/context_thread.hpp"
#include "app/dispatcher.hpp"
#include "midi/receiver.hpp"
#include "shell/shell.hpp"
#include "util/logging.hpp"

namespace orvi::shell {
namespace {

[[noreturn]] void end_process(int code) {
  // Nothing else is torn down: streams, receivers and tasks end with the
  // process (MIDI inputs are closed before, see close_midi_inputs).
  std::fflush(nullptr);
  std::_Exit(code);
}

ShellOptions parse_options(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--automation") options.automation = true;
    else log::get("orvi_lib")->warn("ignoring unknown argument {}", arg);
  }
  return options;
}

// WebKitGTK's DMA-BUF renderer gives blank windows with several GPU
// drivers, and without a GPU it composites every frame of the live cards in
// software on several cores; its shared-memory renderer does neither. A
// value the user has set wins. Before any thread starts: setenv is not
// thread-safe.
void choose_renderer() { setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0); }

// The live page allocates all the time (every level event is parsed, every
// frame drawn), and each young collection keeps what it finds in use or sees
// made while it runs. WebKit's JavaScript engine frees that old generation
// only in a full collection, which comes once it has grown by about twice
// the 32 MB nursery; on the live page its idle-time full collection never
// came, and the web process grew all show long. With every collection a
// full one the page's heap (a few MB) stays flat, at no cost measurable in
// its frames. The web process reads this at its start from the environment
// it inherits; a value the user sets wins.
void choose_collector() { setenv("JSC_useGenerationalGC", "0", /*overwrite=*/0); }

}  // namespace

void run(int argc, char** argv) {
  choose_renderer();
  choose_collector();
  log::init_from_env();
  const ShellOptions options = parse_options(argc, argv);

  auto context = build_context_on_thread();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    end_process(101);
  }

  // The shared objects live as long as the process; they are never destroyed.
  auto* app = new App(std::move(*context));
  auto* plugins = new Plugins{OpenerPlugin{}, DialogPlugin{}, UpdaterPlugin{UpdaterConfig{}}};
  auto* dispatcher = new Dispatcher(*app);
  auto* shell = new Shell(*app, *dispatcher, *plugins, options);

  auto status = shell->run();
  close_midi_inputs(*app->midi_receivers, std::chrono::seconds(1));
  if (!status) {
    std::fprintf(stderr, "error while running ORVI: %s\n", status.error().c_str());
    end_process(1);
  }
  end_process(*status);
}

}  // namespace orvi::shell
