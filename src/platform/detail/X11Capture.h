// Reading screen pixels over one X11 connection: XShm when the server offers it (the pixels come
// through shared memory, no copy through the socket), XGetImage otherwise. The one X11 capture of
// the platform layer: the screen area reader and the desktop's capture both use it.
#pragma once

#include "base/Result.h"
#include "platform/Desktop.h"
#include "platform/ScreenCapture.h"
#include "records/WindowPlacement.h"

#include <memory>

namespace lumo::platform::detail {

class X11Display;

class X11AreaCapture {
 public:
  // Over `display`, which the caller keeps open (and uses from one thread) while this lives; the
  // server's refusals are told by the errors the connection records.
  explicit X11AreaCapture(const X11Display& display);
  ~X11AreaCapture();
  X11AreaCapture(const X11AreaCapture&) = delete;
  X11AreaCapture& operator=(const X11AreaCapture&) = delete;

  // The root window's pixels of `area` as shown (what the compositor put on the screen), 32 bits
  // per pixel in the order blue, green, red, unused; an error when the area is not wholly on the
  // screen (as the server sees it now) or the server refuses.
  Result<CapturedImage> capture(records::R area);

 private:
  struct Shm;
  // A shared-memory image of the area's size, made or kept; nothing when the server can't share.
  Shm* shared_image(records::R area);

  const X11Display& m_x;
  std::unique_ptr<Shm> m_shm;
  bool m_shm_failed = false;
};

// The screen area reader over a connection of its own to the display named by DISPLAY.
Result<std::unique_ptr<ScreenAreaReader>> open_x11_area_reader();

}  // namespace lumo::platform::detail
