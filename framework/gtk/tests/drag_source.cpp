// Another program on the test's X display that a user drags something from, as from a web page in a browser:
// a small window whose content is offered as a link (text/uri-list and _NETSCAPE_URL) and as text, and the
// pointer, moved and pressed through the X server's test extension as a user's hand would.
//
//   drag_source <x> <y>   places its window at the screen point (x, y); prints "ready" once it shows.
//
// Reads commands from standard input, one a line:
//   drag <x> <y> <text>   presses on its window, drags to the screen point (x, y), moves a little there until
//                         the window under the point has answered twice, and lets go; prints that window's
//                         last answer, "accepted" or "refused", and "ended" when the drag is over.

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

// Last: it defines min and max, for C.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

constexpr int kSize = 120;
// The hand's way from the window to the point, in steps of this many milliseconds.
constexpr int kSteps = 10;
constexpr guint kStepMilliseconds = 20;
// How long the hand stays over a window that takes no part in drags.
constexpr int kWaitSteps = 50;

enum class Stage { Idle, Pressed, Moving, Over, Released };

struct Drag {
  GtkWidget* source = nullptr;
  std::string text;
  int from_x = 0;
  int from_y = 0;
  int x = 0;
  int y = 0;
  GdkDragContext* context = nullptr;
  int step = 0;
  int answers = 0;
  Stage stage = Stage::Idle;
  bool accepted = false;
};

Drag drag;
Atom xdnd_status = None;

Display* display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

void move_pointer(int x, int y) {
  XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
  XFlush(display());
}

void button(bool down) {
  XTestFakeButtonEvent(display(), 1, down ? True : False, CurrentTime);
  XFlush(display());
}

// A hand that never gets its drag going, or a window that never answers, ends the drag rather than the test's
// wait: the test then reads what went wrong in place of an answer.
constexpr guint kGiveUpSeconds = 15;
int drags_started = 0;

gboolean give_up(gpointer started) {
  if (GPOINTER_TO_INT(started) != drags_started || drag.stage == Stage::Idle || drag.stage == Stage::Released)
    return G_SOURCE_REMOVE;
  std::cout << "stuck at stage " << static_cast<int>(drag.stage) << " after " << drag.answers << " answers"
            << std::endl;
  // A press that never became a drag gets no drag's end: it is told here.
  const bool began = drag.stage != Stage::Pressed;
  drag.stage = began ? Stage::Released : Stage::Idle;
  button(false);
  if (!began) std::cout << "ended" << std::endl;
  return G_SOURCE_REMOVE;
}

// A press and a move past the distance at which a press becomes a drag, from the window's left part.
void press_and_move() {
  int left = 0;
  int top = 0;
  gdk_window_get_origin(gtk_widget_get_window(drag.source), &left, &top);
  move_pointer(left + kSize / 4, top + kSize / 2);
  button(true);
  drag.from_x = left + kSize * 3 / 4;
  drag.from_y = top + kSize / 2;
  move_pointer(drag.from_x, drag.from_y);
}

// A press that comes while GTK still ends the drag before may not become a drag: the hand lets go and presses
// again, as a user would.
constexpr guint kPressAgainMilliseconds = 500;
gboolean press_again(gpointer started) {
  if (GPOINTER_TO_INT(started) != drags_started || drag.stage != Stage::Pressed) return G_SOURCE_REMOVE;
  button(false);
  press_and_move();
  return G_SOURCE_CONTINUE;
}

void start(int x, int y, std::string text) {
  drag.x = x;
  drag.y = y;
  drag.text = std::move(text);
  drag.accepted = false;
  drag.stage = Stage::Pressed;
  g_timeout_add_seconds(kGiveUpSeconds, give_up, GINT_TO_POINTER(++drags_started));
  g_timeout_add(kPressAgainMilliseconds, press_again, GINT_TO_POINTER(drags_started));
  press_and_move();
}

void release() {
  drag.stage = Stage::Released;
  std::cout << (drag.accepted ? "accepted" : "refused") << std::endl;
  button(false);
}

// The hand moves on from the window to the point, and then a little at the point until the window there has
// answered twice; over a window that takes no part in drags, it lets go after a while.
gboolean step(gpointer) {
  if (drag.stage != Stage::Moving && drag.stage != Stage::Over) return G_SOURCE_REMOVE;
  ++drag.step;
  if (drag.stage == Stage::Over && drag.answers >= 2) {
    release();
    return G_SOURCE_REMOVE;
  }
  if (drag.step > kSteps + kWaitSteps && gdk_drag_context_get_protocol(drag.context) != GDK_DRAG_PROTO_XDND) {
    release();
    return G_SOURCE_REMOVE;
  }
  const int at = std::min(drag.step, kSteps);
  const int aside = drag.step > kSteps && drag.step % 2 ? 2 : 0;
  move_pointer(drag.from_x + (drag.x - drag.from_x) * at / kSteps + aside,
               drag.from_y + (drag.y - drag.from_y) * at / kSteps + aside);
  if (drag.step == kSteps) drag.stage = Stage::Over;
  return G_SOURCE_CONTINUE;
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer) {
  drag.context = context;
  drag.stage = Stage::Moving;
  drag.step = 0;
  drag.answers = 0;
  g_timeout_add(kStepMilliseconds, step, nullptr);
}

// GDK takes the answers (XdndStatus) in for its drag without telling of them when the action stays the same:
// they are seen here as they come in from the server.
Bool (*gdk_wire_to_event)(Display*, XEvent*, xEvent*) = nullptr;

Bool on_wire(Display* x_display, XEvent* event, xEvent* wire) {
  const Bool kept = gdk_wire_to_event(x_display, event, wire);
  if (event->type == ClientMessage && event->xclient.message_type == xdnd_status &&
      drag.stage == Stage::Over) {
    drag.accepted = (event->xclient.data.l[1] & 1) != 0;
    ++drag.answers;
  }
  return kept;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
  if (info == 0) {
    gchar* uris[] = {drag.text.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
  } else if (info == 1) {
    const std::string link = drag.text + "\n" + drag.text;
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(link.data()), static_cast<gint>(link.size()));
  } else {
    gtk_selection_data_set_text(data, drag.text.c_str(), -1);
  }
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  if (drag.stage != Stage::Released) {
    std::cout << "refused" << std::endl;
    button(false);
  }
  drag.stage = Stage::Idle;
  std::cout << "ended" << std::endl;
}

gboolean on_command(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::istringstream words(line);
  g_free(line);
  std::string command;
  int x = 0;
  int y = 0;
  std::string text;
  words >> command >> x >> y >> std::ws;
  std::getline(words, text);
  if (command == "drag" && !text.empty() && drag.stage == Stage::Idle) {
    start(x, y, text);
  } else {
    std::cout << "unknown command" << std::endl;
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_shown(GtkWidget*, GdkEvent*, gpointer) {
  std::cout << "ready" << std::endl;
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    std::cerr << "usage: drag_source <x> <y>\n";
    return 2;
  }
  xdnd_status = XInternAtom(display(), "XdndStatus", False);
  gdk_wire_to_event = XESetWireToEvent(display(), ClientMessage, on_wire);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kSize, kSize);
  gtk_window_move(GTK_WINDOW(window), std::stoi(argv[1]), std::stoi(argv[2]));
  drag.source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), drag.source);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gtk_target_list_add(targets, gdk_atom_intern_static_string("_NETSCAPE_URL"), 0, 1);
  gtk_target_list_add_text_targets(targets, 2);
  gtk_drag_source_set(drag.source, GDK_BUTTON1_MASK, nullptr, 0,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE));
  gtk_drag_source_set_target_list(drag.source, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(drag.source, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
  g_signal_connect(drag.source, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(drag.source, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_shown), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_command, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
