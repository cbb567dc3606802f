// Memory over long use in the real window: minutes of scripted use against the demo's servers (navigations,
// installs, launches, kills, uninstalls, refreshes, sign-outs), then forty hard refreshes of a library of
// 3,000 games. The resident memory of the client and of its web process is read from /proc as it goes.
// Beside the client, a bare WebKitGTK view (bench/bare_window) makes the same page changes in the same run:
// what grows there too is WebKit's own.
#include <fmt/core.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "frontend/window_tests/page_steps.h"
#include "testing/child_process.h"
#include "testing/ui_window.h"
#include "tools/demo/demo.h"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Minutes of scripted use; SOAK_MINUTES asks for another length.
double soak_minutes() {
  const char* minutes = std::getenv("SOAK_MINUTES");
  return minutes ? std::stod(minutes) : 6;
}

double rss_mib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

std::string command_name(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The web processes below the client (the kernel cuts the name to 15 bytes).
std::vector<int> web_processes(int client) {
  const auto parents = fakes::processes();
  std::vector<int> below{client};
  std::vector<int> web;
  for (std::size_t at = 0; at < below.size(); ++at) {
    for (const auto& [pid, ppid] : parents) {
      if (ppid != below[at]) continue;
      below.push_back(pid);
      if (command_name(pid).starts_with("WebKitWebProces")) web.push_back(pid);
    }
  }
  return web;
}

struct Sample {
  double seconds;
  double client_mib;
  double web_mib;
  std::size_t web_processes;
  int first_web_process;  // 0 while there is none.
};

// The samples while the first sample's web process lived: one that ends, as a crash does, takes its
// memory with it, and the process after it starts afresh.
std::vector<Sample> of_first_web_process(std::vector<Sample> samples) {
  const int first = samples.front().first_web_process;
  const auto other =
      std::ranges::find_if(samples, [&](const Sample& sample) { return sample.first_web_process != first; });
  samples.erase(other, samples.end());
  return samples;
}

// Reads both processes' resident memory once a second while it lives.
class Sampler {
 public:
  explicit Sampler(int client)
      : client_(client), start_(Clock::now()), thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            take();
            std::this_thread::sleep_for(1s);
          }
        }) {}

  Sample take() {
    const std::vector<int> web = web_processes(client_);
    double web_mib = 0;
    for (const int pid : web) web_mib += rss_mib(pid);
    const Sample sample{std::chrono::duration<double>(Clock::now() - start_).count(), rss_mib(client_),
                        web_mib, web.size(), web.empty() ? 0 : web.front()};
    std::lock_guard lock(mutex_);
    samples_.push_back(sample);
    return sample;
  }

  std::vector<Sample> samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  const int client_;
  const Clock::time_point start_;
  std::mutex mutex_;
  std::vector<Sample> samples_;
  std::jthread thread_;
};

// MiB an hour: the least-squares slope of the samples taken in the second half.
double growth_per_hour(const std::vector<Sample>& samples, double Sample::*mib) {
  const double half = samples.back().seconds / 2;
  double n = 0, t = 0, m = 0, tt = 0, tm = 0;
  for (const Sample& sample : samples) {
    if (sample.seconds < half) continue;
    n += 1;
    t += sample.seconds;
    m += sample.*mib;
    tt += sample.seconds * sample.seconds;
    tm += sample.seconds * sample.*mib;
  }
  const double spread = n * tt - t * t;
  return spread > 0 ? (n * tm - t * m) / spread * 3600 : 0;
}

// MiB an hour by which the floor rises: the lowest sample of the last quarter against the lowest of the
// quarter before. The web process frees in bursts a minute or more apart, so its samples saw up and down by
// far more than a slow leak adds in a few minutes; what it comes back down to is what it keeps.
double floor_growth_per_hour(const std::vector<Sample>& samples, double Sample::*mib) {
  const double quarter = samples.back().seconds / 4;
  double third = 1e300, last = 1e300;
  for (const Sample& sample : samples) {
    if (sample.seconds >= 3 * quarter) {
      last = std::min(last, sample.*mib);
    } else if (sample.seconds >= 2 * quarter) {
      third = std::min(third, sample.*mib);
    }
  }
  return quarter > 0 && last < 1e300 && third < 1e300 ? (last - third) / quarter * 3600 : 0;
}

// Waits in the page until the expression holds, with one round trip to the driver every few seconds.
void until(fakes::WindowClient& client, const std::string& condition, Clock::duration limit = 2min) {
  const std::string script =
      "const [condition, done] = arguments; const holds = new Function('return (' + condition + ')');"
      "const start = performance.now();"
      "const look = () => { let value = false; try { value = holds(); } catch {}"
      "  if (value || performance.now() - start > 5000) done(!!value); else setTimeout(look, 20); };"
      "look();";
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (client.run_async(script, json::serialize(json::array{json::string(condition)})) == "true") return;
  }
  client.screenshot(fakes::built_program("soak-failure.png"));
  throw std::runtime_error("the page never showed " + condition + " at " +
                           client.run("return location.pathname"));
}

std::string quoted(const std::string& text) { return json::serialize(json::string(text)); }

std::string selector_present(const std::string& selector) {
  return "document.querySelector(" + quoted(selector) + ") !== null";
}

// Clicks the first element that matches once there is one, in the same script, so that no render between
// finding and clicking can take the element away.
void click(fakes::WindowClient& client, const std::string& selector) {
  until(client, "((element) => element ? (element.click(), true) : false)(document.querySelector(" +
                    quoted(selector) + "))");
}

// The same for the element of that text among those that match.
void click_text(fakes::WindowClient& client, const std::string& selector, const std::string& label) {
  until(client, "((element) => element ? (element.click(), true) : false)([...document.querySelectorAll(" +
                    quoted(selector) +
                    ")].find((element) => element.textContent.trim() === " + quoted(label) + "))");
}

// What a user types, so that the page's own input handlers run.
void type(fakes::WindowClient& client, const std::string& selector, const std::string& text) {
  until(client, "((field) => field ? (field.value = " + quoted(text) +
                    ", field.dispatchEvent(new Event('input', {bubbles: true})), true) : false)"
                    "(document.querySelector(" +
                    quoted(selector) + "))");
}

constexpr const char* kList = "aside[aria-label='游戏列表']";
constexpr const char* kRefresh = "button[aria-label='刷新游戏库']";
constexpr const char* kMenuItem = "[role='menuitem'], [role='menu'] button";
// The list after a load: items in it, and no spinner.
constexpr const char* kListLoaded =
    "document.querySelector(\"aside [data-testid='game-label']\") !== null && "
    "![...document.querySelectorAll('aside .sr-only')].some((e) => e.textContent === 'Loading...')";

void sign_in(fakes::WindowClient& client, const fakes::EditionAccount& account) {
  type(client, "#auth-account", account.username);
  type(client, "#auth-password", account.password);
  click(client, "form button[type='submit']");
  until(client, selector_present(kList));
}

struct Growth {
  double process;
  double web;
};

// `who` names the figures in the text, `process` and `web` the process's and its web process's in the report.
Growth report_memory(const std::vector<Sample>& samples, const std::string& who, const std::string& process,
                     const std::string& web_process) {
  const Sample& first = samples.front();
  const Sample& last = samples.back();
  // A line a minute, to see whether either comes to a plateau.
  double next_line = 0;
  for (const Sample& sample : samples) {
    if (sample.seconds < next_line) continue;
    fmt::print("{} at {:4.1f} min: {:4.0f} MiB, web process {:4.0f} MiB\n", who, sample.seconds / 60,
               sample.client_mib, sample.web_mib);
    next_line = sample.seconds + 60;
  }
  fmt::print("{}, scripted use over {:.1f} min: {:.0f} to {:.0f} MiB, web process {:.0f} to {:.0f} MiB\n",
             who, last.seconds / 60, first.client_mib, last.client_mib, first.web_mib, last.web_mib);
  const double growth = growth_per_hour(samples, &Sample::client_mib);
  const double web = growth_per_hour(samples, &Sample::web_mib);
  const double process_floor = floor_growth_per_hour(samples, &Sample::client_mib);
  const double web_floor = floor_growth_per_hour(samples, &Sample::web_mib);
  fmt::print(
      "{}, growth in the second half (target: at most 20 MiB/h): {:.1f} MiB/h, web process {:.1f} MiB/h; "
      "of the floor: {:.1f} MiB/h, web process {:.1f} MiB/h\n",
      who, growth, web, process_floor, web_floor);
  bench::report(process + "_start_mib", first.client_mib);
  bench::report(process + "_end_mib", last.client_mib);
  bench::report(web_process + "_start_mib", first.web_mib);
  bench::report(web_process + "_end_mib", last.web_mib);
  bench::report(process + "_growth_mib_per_hour", growth);
  bench::report(web_process + "_growth_mib_per_hour", web);
  bench::report(process + "_floor_growth_mib_per_hour", process_floor);
  bench::report(web_process + "_floor_growth_mib_per_hour", web_floor);
  return {growth, web};
}

// The page as the client shows it now, for the bare view: its style sheets and its markup without frames
// (the bare view keeps a store frame of its own), and the server images it shows.
constexpr const char* kSnapshot = R"(
  const root = document.getElementById("__nuxt").cloneNode(true);
  root.querySelectorAll("iframe").forEach((frame) => frame.remove());
  return {styles: [...document.querySelectorAll("link[rel='stylesheet']")].map((link) => link.href),
          html: root.innerHTML, store: location.pathname.endsWith("/store"),
          images: [...new Set([...root.querySelectorAll("[src^='object:']")].map((e) => e.getAttribute("src")))]};)";

// A server image as a data URL: only the client's scheme serves them, so the bare view gets their bytes.
constexpr const char* kImage = R"(
  const [url, done] = arguments;
  const path = "/api/v1/client/object/" + decodeURIComponent(new URL(url).pathname.slice(1));
  window.__TAURI_INTERNALS__.invoke("fetch_pellum_object", {path}).then((bytes) => {
    const text = String.fromCharCode(...bytes);
    const type = text.trimStart().startsWith("<svg") ? "image/svg+xml" : "application/octet-stream";
    done(`data:${type};base64,${btoa(text)}`);
  }, () => done(""));)";

// Puts a page into the bare view as a navigation of the UI does: its style sheets once, its elements anew,
// and the store's one frame made on the first visit, then shown or hidden.
constexpr const char* kShow = R"(
  const [page, images, storeUrl] = arguments;
  for (const href of page.styles) {
    if ([...document.querySelectorAll("link")].some((link) => link.href === href)) continue;
    const link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = href;
    document.head.append(link);
  }
  const made = document.createElement("template");
  made.innerHTML = page.html;
  made.content.querySelectorAll("[src^='object:']").forEach((e) => { e.src = images[e.getAttribute("src")] ?? ""; });
  document.getElementById("__nuxt").replaceChildren(made.content);
  let frame = document.getElementById("bare-store");
  if (page.store && !frame) {
    frame = document.createElement("iframe");
    frame.id = "bare-store";
    frame.style.cssText = "position: fixed; top: 76px; left: 0; width: 100%; height: calc(100% - 76px); border: 0";
    frame.src = storeUrl;
    document.body.append(frame);
  }
  if (frame) frame.style.display = page.store ? "block" : "none";)";

// An X screen of its own for the bare view: a window over the client's hides the client's page, whose work
// WebKit then holds back.
class Screen {
 public:
  Screen()
      : xvfb_({"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
              fakes::ChildProcess::Output::Capture) {
    const auto display = xvfb_.read_line();
    if (!display) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + *display;
  }

  // What `start` starts shows on this screen.
  template <typename Start>
  auto on_it(Start start) {
    const std::string ours = std::getenv("DISPLAY");
    setenv("DISPLAY", display_.c_str(), 1);
    auto started = start();
    setenv("DISPLAY", ours.c_str(), 1);
    return started;
  }

 private:
  fakes::ChildProcess xvfb_;
  std::string display_;
};

// A bare WebKitGTK view that follows the client page by page.
class BareView {
 public:
  BareView(fakes::WindowClient view, std::string store_url)
      : view_(std::move(view)), store_url_(std::move(store_url)) {
    until(view_, "document.getElementById('__nuxt') !== null");
  }

  int pid() const { return view_.pid(); }

  // What the client shows now, shown here too.
  void follow(fakes::WindowClient& client) {
    // Once the page's transitions have ended, as their classes are then gone.
    page_steps::settled(client);
    const json::value page = json::parse(client.run(kSnapshot));
    for (const json::value& url : page.at("images").as_array()) {
      if (!images_.contains(url.as_string())) {
        images_[url.as_string()] = json::parse(client.run_async(kImage, json::serialize(json::array{url})));
      }
    }
    view_.run(kShow, json::serialize(json::array{page, images_, json::string(store_url_)}));
  }

  void picture(const std::string& name) { page_steps::screenshot(view_, name); }

  // A sign-out takes the client's layout, and with it its store frame, away.
  void signed_out() { view_.run("document.getElementById('bare-store')?.remove()"); }

 private:
  fakes::WindowClient view_;
  const std::string store_url_;
  json::object images_;  // By the client's address of each.
};

class Soak : public fakes::RealWindowTest {
 protected:
  Soak() : RealWindowTest(false) {
    setenv("NO_TRAY_ICON", "true", 1);
    setenv("PELLUM_LOG", "warn", 1);
    servers.point_clients_here();
  }

  demo::DemoServers servers{PELLUM_SAMPLE_GAMES};
};

TEST_F(Soak, ScriptedUse) {
  // For the edition's token that the online game's launch asks for.
  start_keyring();
  auto client = start_client();
  sign_in(client, demo::kAccount);
  Screen screen;
  BareView bare(screen.on_it([&] {
    return start_client({.program = "bench/bare_window", .args = {"app://localhost/bare"}});
  }),
                servers.server.url() + "store");
  bare.follow(client);
  Sampler sampler(client.pid());
  Sampler bare_sampler(bare.pid());
  int navigations = 0, installs = 0, refreshes = 0, sign_outs = 0;
  // At a user's pace: WebKit refuses more than 100 history changes in 10 s, and each navigation makes two.
  Clock::time_point next_navigation;
  const auto visit = [&](const std::string& link, const std::string& shown) {
    std::this_thread::sleep_until(next_navigation);
    next_navigation = Clock::now() + 1s;
    click(client, link);
    until(client, shown);
    bare.follow(client);
    ++navigations;
  };
  const auto visit_game = [&](const demo::SampleGame& game) {
    visit(fmt::format("{} a[href$='/library/{}']", kList, game.id),
          fmt::format("document.querySelector(\"[data-testid='game-title']\")?.textContent.trim() === {}",
                      quoted(game.name)));
  };
  const std::string library = selector_present(kList);
  const auto back_to_library = [&] { visit("header nav a[href$='/library']", library); };

  const auto end = Clock::now() + std::chrono::duration<double, std::ratio<60>>(soak_minutes());
  // A use that breaks off (the web process has crashed here, in the software GL driver) still reports what it
  // measured until then.
  try {
    for (int round = 0; Clock::now() < end; ++round) {
      // The tools are listed only once installed.
      for (const demo::SampleGame& game : demo::kSampleGames) {
        if (std::string_view(game.type) == "Game") visit_game(game);
      }
      back_to_library();
      visit("a[href$='/queue'][aria-label='下载管理']", selector_present(".queue-page"));
      back_to_library();
      visit("a[href$='/store'][aria-label='托凡游戏商店']", selector_present("[data-testid='store-frame']"));
      back_to_library();
      visit("nav[aria-label='游戏库工具'] a[href$='/settings']",
            selector_present("nav[aria-label='Sidebar']"));
      const json::array pages =
          json::parse(client.run("return [...document.querySelectorAll(\"nav[aria-label='Sidebar'] a\")]"
                                 ".map((a) => a.getAttribute('href'))"))
              .as_array();
      for (const json::value& page : pages) {
        const std::string link =
            fmt::format("nav[aria-label='Sidebar'] a[href='{}']", page.as_string().c_str());
        visit(link, selector_present(link + "[aria-current='page']"));
      }
      back_to_library();

      // Install, launch, stop and uninstall one game from its page.
      // Games of one launch and no runtime to ask for.
      visit_game(demo::sample(round % 2 ? "marlow-harbour" : "northwind-atlas"));
      until(client, selector_present("[data-status='Remote']"));
      click(client, "[data-testid='status-primary']");
      click(client, "[data-testid='install-confirm']:not([disabled])");
      until(client, selector_present("[data-status='Installed']"));
      click(client, "[data-testid='status-primary']");
      until(client, selector_present("[data-status='Running']"));
      click(client, "[data-testid='status-primary']");
      until(client, selector_present("[data-status='Installed']"));
      click(client, "[aria-label='游戏选项']");
      click_text(client, kMenuItem, "卸载游戏");
      until(client, selector_present("[data-status='Remote']"));
      ++installs;
      back_to_library();

      click(client, kRefresh);
      until(client, kListLoaded);
      bare.follow(client);
      ++refreshes;

      if (round % 6 == 5) {
        click(client, "[aria-label='玩家菜单']");
        click_text(client, kMenuItem, "退出登录");
        bare.signed_out();
        sign_in(client, demo::kAccount);
        bare.follow(client);
        ++sign_outs;
      }
    }
  } catch (const std::runtime_error& error) {
    ADD_FAILURE() << "the scripted use broke off after " << sampler.samples().back().seconds / 60
                  << " min: " << error.what();
  }
  sampler.take();
  bare_sampler.take();
  // The two pictures show the same page.
  page_steps::screenshot(client, "soak-client.png");
  bare.picture("soak-bare-view.png");
  fmt::print("{} navigations; {} installs, launches, kills and uninstalls each; {} refreshes; {} sign-outs\n",
             navigations, installs, refreshes, sign_outs);
  const Growth ours =
      report_memory(of_first_web_process(sampler.samples()), "client", "soak_client", "soak_web");
  const Growth bare_growth = report_memory(of_first_web_process(bare_sampler.samples()), "bare view",
                                           "soak_bare_window", "soak_bare_web");
  fmt::print(
      "web process over the bare view's: {:.1f} MiB/h (target: at most 20 MiB/h, or within 20 of the bare "
      "view's)\n",
      ours.web - bare_growth.web);
  bench::report("soak_web_growth_over_bare_mib_per_hour", ours.web - bare_growth.web);
}

// Forty hard refreshes of a library of 3,000 games, each from the list's refresh button.
class HardRefreshes : public fakes::UiWindowTest {
 protected:
  HardRefreshes() : UiWindowTest(3000) { setenv("PELLUM_LOG", "warn", 1); }
};

TEST_F(HardRefreshes, OfThreeThousandGames) {
  auto client = start_client();
  sign_in(client);
  until(client, kListLoaded, 10min);
  painted(client);
  Sampler sampler(client.pid());
  const double web_first_load = sampler.take().web_mib;
  double client_after_first = 0;
  for (int refresh = 1; refresh <= 40; ++refresh) {
    click(client, kRefresh);
    until(client, kListLoaded, 10min);
    if (refresh == 1) client_after_first = sampler.take().client_mib;
  }
  const double client_after_last = sampler.take().client_mib;
  double web_peak = 0;
  std::size_t most_web_processes = 0;
  for (const Sample& sample : sampler.samples()) {
    web_peak = std::max(web_peak, sample.web_mib);
    most_web_processes = std::max(most_web_processes, sample.web_processes);
  }
  // What the web process comes back to once left alone.
  std::this_thread::sleep_for(10s);
  const double web_idle = sampler.take().web_mib;
  fmt::print(
      "client after the first hard refresh {:.0f} MiB, after the 40th {:.0f} MiB (target: within 50)\n",
      client_after_first, client_after_last);
  fmt::print(
      "web process after the first load {:.0f} MiB, at most {:.0f} MiB ({} at once), 10 s after the 40th "
      "refresh {:.0f} MiB (target: within 100 of the first load)\n",
      web_first_load, web_peak, most_web_processes, web_idle);
  bench::report("soak_refresh_client_first_mib", client_after_first);
  bench::report("soak_refresh_client_last_mib", client_after_last);
  bench::report("soak_refresh_client_growth_mib", client_after_last - client_after_first);
  bench::report("soak_refresh_web_first_load_mib", web_first_load);
  bench::report("soak_refresh_web_peak_mib", web_peak);
  bench::report("soak_refresh_web_idle_mib", web_idle);
  bench::report("soak_refresh_web_growth_mib", web_idle - web_first_load);
}

}  // namespace
