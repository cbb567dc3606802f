#include "src/run.h"

#include <pthread.h>
#include <sysexits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/fatal.h"
#include "common/files.h"
#include "common/log.h"
#include "common/runtime.h"
#include "edition/settings.h"
#include "framework/gtk/gtk_app.h"
#include "framework/instance.h"
#include "src/context.h"
#include "src/lib.h"
#include "src/logging.h"
#include "src/window.h"

namespace pellum_app_lib {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The program path and its arguments, as this process was started.
std::vector<std::string> command_line() {
  const std::string bytes = common::read_file("/proc/self/cmdline").value_or("");
  std::vector<std::string> args;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find('\0', at);
    args.push_back(bytes.substr(at, end - at));
    at = end == bytes.npos ? bytes.size() : end + 1;
  }
  return args;
}

// For the running instance, which takes only UTF-8 text and has no use for the folder.
std::string working_folder() {
  std::error_code error;
  return common::path_text(std::filesystem::current_path(error));
}

struct ContextBuild {
  std::optional<ApplicationContext> context;
};

void* generate_context_thread_main(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  try {
    build->context.emplace(generate_context());
  } catch (const common::FatalError&) {
    // The panic hook has written the crash report; the main thread sees no context.
  }
  return nullptr;
}

ApplicationContext build_context() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  ContextBuild build;
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, generate_context_thread_main, &build);
  pthread_attr_destroy(&attributes);
  if (started != 0) common::fatal("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "generate-context");
  pthread_join(thread, nullptr);
  if (!build.context) {
    std::fputs("the generated application context failed during creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*build.context);
}

void setup_hook(const framework::AppHandle& app) { common::block_on(setup(app), common::blocking_pool()); }

// Only the test harness sets it, to let WebKitWebDriver drive the window.
bool automation_requested() {
  const char* value = std::getenv("PELLUM_TEST_AUTOMATION");
  return value && std::string_view(value) == "1";
}

}  // namespace

ApplicationContext generate_context() {
  AppConfig config{
      .product_name = std::string(kProductName),
      .version = std::string(kVersion),
      .identifier = std::string(kIdentifier),
      .plugins = {{"deep-link", R"({"desktop":{"schemes":["pellum"]}})"}},
      .content_security_policy = std::nullopt,
      .dev_url = "http://localhost:1432/",
      .frontend_dist = "../.output",
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"},
  };
  const framework::assets::AssetTable& assets = framework::assets::embedded();
  PackageInfo package{.name = config.product_name,
                      .version = parse_version(kVersion),
                      .authors = std::string(kAuthors),
                      .description = std::string(kDescription),
                      .package_name = std::string(kPackageName)};
  return {.config = std::move(config),
          .assets = &assets,
          .access = framework::access::build_table(),
          .default_window_icon = default_window_icon(),
          .package = std::move(package)};
}

framework::AppBuilder describe_application() {
  framework::AppBuilder builder = app_builder();
  builder.plugin("opener")
      .plugin("os")
      .plugin("dialog")
      // Nothing of its own on a second start: the deep-link plugin takes the forwarded command line.
      .plugin("single-instance")
      .plugin("deep-link", R"({"desktop":{"schemes":["pellum"]}})")
      .plugin("shell")
      .plugin("dialog")
      .plugin("autostart", R"({"args":["--minimize"]})")
      .on_window_event(on_window_event);
  return builder;
}

void run() {
  common::limit_allocator_arenas();
  logging::install_panic_hook();
  // A wrong setting would only show where it is first used, perhaps much later: name it now. It is a mistake
  // in the configuration, not a crash, so it leaves no crash report.
  if (const auto checked = edition::settings::check(); !checked) {
    std::fprintf(stderr, "invalid edition setting: %s\n", checked.error().c_str());
    std::fflush(stderr);
    std::_Exit(EX_CONFIG);
  }
  const framework::AppBuilder builder = describe_application();
  ApplicationContext context = build_context();

  const std::vector<std::string> args = command_line();
  const std::vector<std::string> schemes = deep_link_schemes();
  // Before any window-system set-up: a second start only hands its command line over.
  auto elected = framework::instance::elect(std::string(kIdentifier), {args, working_folder()},
                                            [](framework::instance::Handover handover) {
                                              framework::gtk::receive_handover(std::move(handover.args));
                                            });
  if (elected && elected->refused) {
    // Not a crash: the running instance is there and keeps running.
    std::fprintf(stderr, "the running instance was not handed this start: %s\n", elected->refused->c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (elected && !elected->server) std::_Exit(0);
  if (!elected)
    std::fprintf(stderr, "running without the single-instance check: %s\n", elected.error().c_str());

  framework::gtk::Options options{.identifier = context.config.identifier,
                                  .product_name = context.config.product_name,
                                  .version = context.config.version,
                                  .deep_link_schemes = schemes,
                                  .icon_rgba = context.default_window_icon,
                                  .icon_size = kIconSize,
                                  .assets = context.assets,
                                  .access = &context.access,
                                  .automation = automation_requested()};
  if (auto link = framework::instance::deep_link_of(args, schemes)) options.deep_links = {*link};
  int code = 0;
  try {
    code = framework::gtk::run(std::move(options), builder, setup_hook);
  } catch (const common::FatalError&) {
    std::_Exit(101);
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace pellum_app_lib
