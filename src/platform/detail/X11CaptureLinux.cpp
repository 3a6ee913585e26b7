#include "platform/detail/X11Capture.h"

#include "platform/detail/X11Display.h"
#include "platform/detail/X11Library.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/scrnsaver.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace lumo::platform::detail {

namespace {

// The pixels of an image as blue, green, red, unused bytes, rows top to bottom, whatever its own
// layout.
std::vector<std::uint8_t> to_bgrx(XImage* image, std::int32_t width, std::int32_t height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  const bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                     image->green_mask == 0xff00 && image->blue_mask == 0xff;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  if (plain) {
    for (std::int32_t row = 0; row < height; ++row)
      std::memcpy(pixels.data() + row * row_bytes, image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line,
                  row_bytes);
    return pixels;
  }
  // Any other visual: each channel scaled from its mask to 8 bits.
  auto channel = [](unsigned long value, unsigned long mask) -> std::uint8_t {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long top = mask >> shift;
    return static_cast<std::uint8_t>(((value & mask) >> shift) * 255 / top);
  };
  for (std::int32_t row = 0; row < height; ++row)
    for (std::int32_t column = 0; column < width; ++column) {
      const unsigned long value = XGetPixel(image, column, row);
      std::uint8_t* out = pixels.data() + row * row_bytes + static_cast<std::size_t>(column) * 4;
      out[0] = channel(value, image->blue_mask);
      out[1] = channel(value, image->green_mask);
      out[2] = channel(value, image->red_mask);
    }
  return pixels;
}

}  // namespace

// A shared-memory image kept between captures, grown when a larger area is asked for.
struct X11AreaCapture::Shm {
  Display* display = nullptr;
  XShmSegmentInfo info{};
  XImage* image = nullptr;
  bool attached = false;

  ~Shm() {
    if (attached) {
      x11().shm_detach(display, &info);
      x11().sync(display, False);
    }
    if (image) XDestroyImage(image);
    if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
  }
};

X11AreaCapture::X11AreaCapture(const X11Display& display) : m_x(display) {}

X11AreaCapture::~X11AreaCapture() = default;

X11AreaCapture::Shm* X11AreaCapture::shared_image(records::R area) {
  if (m_shm_failed) return nullptr;
  // A segment of this area's size: kept while the areas asked for keep their size (the shade's
  // band does while the bar rests).
  if (m_shm && m_shm->image->width == area.w && m_shm->image->height == area.h) return m_shm.get();
  m_shm.reset();
  Display* display = m_x.get();
  if (x11().shm_query_extension(display) == False) {
    m_shm_failed = true;
    return nullptr;
  }
  const int screen = m_x.screen();
  auto shm = std::make_unique<Shm>();
  shm->display = display;
  shm->image = x11().shm_create_image(
      display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap,
      nullptr, &shm->info, static_cast<unsigned>(area.w), static_cast<unsigned>(area.h));
  if (shm->image) {
    shm->info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(shm->image->bytes_per_line) * area.h, IPC_CREAT | 0600);
    if (shm->info.shmid >= 0) {
      shm->info.shmaddr = shm->image->data = static_cast<char*>(shmat(shm->info.shmid, nullptr, 0));
      shm->info.readOnly = False;
      if (shm->info.shmaddr != reinterpret_cast<char*>(-1)) {
        Bool sent = False;
        const bool refused = m_x.refused([&] { sent = x11().shm_attach(display, &shm->info); });
        shm->attached = sent && !refused;
      }
      // Gone once both sides have let go of it.
      shmctl(shm->info.shmid, IPC_RMID, nullptr);
    }
  }
  if (!shm->attached) {
    m_shm_failed = true;  // a server on another machine: the plain request from now on
    return nullptr;
  }
  m_shm = std::move(shm);
  return m_shm.get();
}

Result<CapturedImage> X11AreaCapture::capture(records::R area) {
  // Coordinates travel as 16 bits: a larger one would name another place. Whether the area lies
  // on the screen is the server's to say, from the screen's size now.
  const std::int64_t right = std::int64_t{area.x} + area.w, bottom = std::int64_t{area.y} + area.h;
  if (area.w <= 0 || area.h <= 0 || area.x < 0 || area.y < 0 || right > INT16_MAX || bottom > INT16_MAX)
    return Error(fmt::format("The screen area {}x{} at {},{} is not on the screen.", area.w, area.h, area.x, area.y));
  if (m_x.dead()) return Error("The X display is gone: there is no screen to read.");
  Display* display = m_x.get();

  if (Shm* shm = shared_image(area)) {
    Bool ok = False;
    const bool refused = m_x.refused(
        [&] { ok = x11().shm_get_image(display, m_x.root(), shm->image, area.x, area.y, AllPlanes); });
    if (ok && !refused) return CapturedImage{area.w, area.h, to_bgrx(shm->image, area.w, area.h)};
    return Error(fmt::format("The X server did not give the screen's pixels of {}x{} at {},{} (XShmGetImage failed).",
                             area.w, area.h, area.x, area.y));
  }

  XImage* image = x11().get_image(display, m_x.root(), area.x, area.y, static_cast<unsigned>(area.w),
                                  static_cast<unsigned>(area.h), AllPlanes, ZPixmap);
  if (!image)
    return Error(fmt::format("The X server did not give the screen's pixels of {}x{} at {},{} (XGetImage failed).",
                             area.w, area.h, area.x, area.y));
  CapturedImage captured{area.w, area.h, to_bgrx(image, area.w, area.h)};
  XDestroyImage(image);
  return captured;
}

namespace {

class X11ScreenAreaReader final : public ScreenAreaReader {
 public:
  explicit X11ScreenAreaReader(X11Display display) : m_x(std::move(display)) {
    int event_base = 0, error_base = 0;
    m_saver = x11().screen_saver_query_extension(m_x.get(), &event_base, &error_base) == True;
  }

  // X11 has no separate secure desktop: the nearest fact is the screen saver (and the lock screen
  // that comes with it) being on. A server without the extension always counts as open.
  bool input_desktop_open() override {
    if (!m_saver || m_x.dead()) return true;
    XScreenSaverInfo* info = x11().screen_saver_alloc_info();
    if (!info) return true;
    const bool queried = x11().screen_saver_query_info(m_x.get(), m_x.root(), info) != 0;
    const bool on = queried && info->state == ScreenSaverOn;
    x11().free(info);
    return !on;
  }

  Result<CapturedImage> read_area(records::R area) override { return m_capture.capture(area); }

 private:
  X11Display m_x;
  X11AreaCapture m_capture{m_x};
  bool m_saver = false;
};

}  // namespace

Result<std::unique_ptr<ScreenAreaReader>> open_x11_area_reader() {
  X11Display display = TRY(X11Display::open());
  return std::unique_ptr<ScreenAreaReader>(std::make_unique<X11ScreenAreaReader>(std::move(display)));
}

}  // namespace lumo::platform::detail
