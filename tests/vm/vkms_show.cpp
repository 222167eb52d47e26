// Runs inside the guest with the kernel's virtual display (vkms): lights the display pipe with a
// black framebuffer, uploads a few solid test pictures through dumb buffers and shows them with
// "vout_drm" ("show_all" 1), then reads the CRTC's CRCs from debugfs. Prints one "RESULT" line
// and exits 0 when every picture reached the screen as a distinct CRC.
//
// The modeset is this program's own business (the output expects a lit pipe), so it talks to
// libdrm directly; everything the output does goes through the platform seam as usual.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "codec/wrapped/wrapped_frame.h"
#include "device/drm/vout_drm.h"
#include "format/format_context.h"
#include "format/mux/mux.h"
#include "util/dict.h"
#include "util/frame.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/pixfmt.h"

namespace {

constexpr const char *kCard = "/dev/dri/card0";
constexpr const char *kCrcDir = "/sys/kernel/debug/dri/0/crtc-0/crc";
constexpr int kPictures = 6;

struct Pipe {
    int fd = -1;
    uint32_t crtc = 0, connector = 0, fb = 0;
    drmModeModeInfo mode = {};
};

int fail(const char *what)
{
    printf("RESULT fail: %s (%s)\n", what, strerror(errno));
    return 1;
}

// A black framebuffer on the first connector's preferred mode; the master role is given up
// afterwards so the output's own descriptor becomes master.
bool light_pipe(Pipe *p, int want_w = 0, int want_h = 0)
{
    p->fd = open(kCard, O_RDWR | O_CLOEXEC);
    if (p->fd < 0)
        return false;
    drmModeResPtr res = drmModeGetResources(p->fd);
    if (!res || res->count_connectors < 1 || res->count_crtcs < 1)
        return false;
    drmModeConnectorPtr conn = drmModeGetConnector(p->fd, res->connectors[0]);
    if (!conn || conn->count_modes < 1)
        return false;
    p->mode = conn->modes[0];
    for (int i = 0; i < conn->count_modes; i++)
        if (conn->modes[i].type & DRM_MODE_TYPE_PREFERRED)
            p->mode = conn->modes[i];
    for (int i = 0; i < conn->count_modes; i++) // a size asked for: vkms planes do not scale
        if (conn->modes[i].hdisplay == want_w && conn->modes[i].vdisplay == want_h)
            p->mode = conn->modes[i];
    p->connector = conn->connector_id;
    p->crtc = res->crtcs[0];
    drmModeFreeConnector(conn);
    drmModeFreeResources(res);
    uint32_t handle = 0, pitch = 0;
    uint64_t size = 0;
    if (drmModeCreateDumbBuffer(p->fd, p->mode.hdisplay, p->mode.vdisplay, 32, 0, &handle, &pitch,
                                &size) ||
        drmModeAddFB(p->fd, p->mode.hdisplay, p->mode.vdisplay, 24, 32, pitch, handle, &p->fb) ||
        drmModeSetCrtc(p->fd, p->crtc, p->fb, 0, 0, &p->connector, 1, &p->mode))
        return false;
    return drmDropMaster(p->fd) == 0;
}

bool write_text(const std::string &path, const char *text)
{
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text, strlen(text)) == ssize_t(strlen(text));
    close(fd);
    return ok;
}

// Every CRC line captured so far ("frame crc..."), in order.
std::vector<unsigned> read_crcs(int fd)
{
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    std::vector<unsigned> crcs;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        unsigned frame = 0, crc = 0;
        if (sscanf(text.c_str() + pos, "%x %x", &frame, &crc) == 2)
            crcs.push_back(crc);
        pos = end + 1;
    }
    return crcs;
}

// Polls the CRCs until the newest one differs from `seen` (what the screen showed before).
unsigned next_screen_crc(int crc_fd, std::vector<unsigned> *all, const std::set<unsigned> &seen)
{
    for (int tries = 0; tries < 300; tries++) {
        const std::vector<unsigned> more = read_crcs(crc_fd);
        all->insert(all->end(), more.begin(), more.end());
        if (!all->empty() && !seen.count(all->back()))
            return all->back();
        usleep(10000);
    }
    return all->empty() ? 0 : all->back();
}

// Solid BGR0 pictures, one colour each, through the device's dumb buffers to the output; the
// CRC each one put on the screen goes into `shown`.
int show_pictures(int width, int height, int crc_fd, std::vector<unsigned> *all,
                  std::vector<unsigned> *shown)
{
    // The output opens the card first, so its descriptor is the master one that may set planes.
    FormatContext *s = nullptr;
    int ret = alloc_output_context(&s, &vout_drm_muxer, nullptr, nullptr);
    if (ret < 0)
        return ret;
    Stream *st = new_stream(s);
    st->codecpar->codec_type = MEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = CODEC_ID_WRAPPED_FRAME;
    st->codecpar->width = width;
    st->codecpar->height = height;
    st->time_base = {1, 25};
    Dictionary *opts = nullptr;
    dict_parse_string(&opts, "show_all=1:drm_module=vkms", "=", ":", 0);
    ret = write_header(s, &opts);
    dict_free(&opts);
    BufferRef *device = nullptr;
    BufferRef *frames = nullptr;
    if (ret >= 0 && (ret = hwdevice_ctx_create(&device, HWDEVICE_TYPE_DRM, kCard, nullptr, 0)) >= 0) {
        frames = hwframe_ctx_alloc(device);
        auto *hw_ctx = reinterpret_cast<HWFramesContext *>(frames->data);
        hw_ctx->format = PIX_FMT_DRM_PRIME;
        hw_ctx->sw_format = PIX_FMT_BGR0;
        hw_ctx->width = width;
        hw_ctx->height = height;
        ret = hwframe_ctx_init(frames);
    }
    {
        for (int i = 0; ret >= 0 && i < kPictures; i++) {
            Frame *sw = frame_alloc();
            Frame *hw = frame_alloc();
            Packet *pkt = packet_alloc();
            sw->format = PIX_FMT_BGR0;
            sw->width = width;
            sw->height = height;
            if ((ret = frame_get_buffer(sw, 32)) >= 0) {
                const uint8_t colour[4] = {uint8_t(40 * i), uint8_t(255 - 40 * i), uint8_t(90 + 25 * i), 0};
                for (int y = 0; y < height; y++)
                    for (int x = 0; x < width; x++)
                        memcpy(sw->data[0] + y * sw->linesize[0] + 4 * x, colour, 4);
                if ((ret = hwframe_get_buffer(frames, hw, 0)) >= 0 &&
                    (ret = hwframe_transfer_data(hw, sw, 0)) >= 0 &&
                    (ret = wrapped_frame_wrap(pkt, hw)) >= 0) {
                    pkt->pts = pkt->dts = i;
                    ret = av_write_frame(s, pkt);
                }
                // Before: the black pipe and the previous picture.
                std::set<unsigned> before = {all->empty() ? 0u : all->front()};
                if (!shown->empty())
                    before.insert(shown->back());
                if (ret >= 0)
                    shown->push_back(next_screen_crc(crc_fd, all, before));
            }
            packet_free(&pkt);
            frame_free(&hw);
            frame_free(&sw);
        }
        if (ret >= 0)
            ret = write_trailer(s);
    }
    format_free_context(s);
    buffer_unref(&frames);
    buffer_unref(&device);
    return ret;
}

int open_crcs(std::vector<unsigned> *all)
{
    if (!write_text(std::string(kCrcDir) + "/control", "auto"))
        return -1;
    const int crc_fd = open((std::string(kCrcDir) + "/data").c_str(), O_RDONLY | O_NONBLOCK);
    if (crc_fd < 0)
        return -1;
    *all = read_crcs(crc_fd);
    for (int tries = 0; all->empty() && tries < 300; tries++) {
        usleep(10000);
        *all = read_crcs(crc_fd); // the black pipe's CRC first
    }
    return crc_fd;
}

// "--run WxH N PROGRAM ARGS...": lights the pipe in that mode, runs the program (the tool
// showing N moving pictures) and checks that the screen showed N distinct ones.
int run_program(int argc, char **argv)
{
    int w = 0, h = 0;
    const int expected = argc >= 5 ? atoi(argv[3]) : 0;
    if (expected <= 0 || sscanf(argv[2], "%dx%d", &w, &h) != 2)
        return fail("usage: --run WxH N PROGRAM ARGS...");
    Pipe pipe;
    if (!light_pipe(&pipe, w, h) || pipe.mode.hdisplay != w || pipe.mode.vdisplay != h)
        return fail("modeset");
    std::vector<unsigned> all;
    const int crc_fd = open_crcs(&all);
    if (crc_fd < 0)
        return fail("crc");
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[4], argv + 4);
        _exit(127);
    }
    // The CRCs are read while the program runs: the kernel keeps only a few seconds of them.
    int status = 0;
    for (int tail = 0; tail < 10; usleep(10000)) {
        const std::vector<unsigned> more = read_crcs(crc_fd);
        all.insert(all.end(), more.begin(), more.end());
        if (tail || waitpid(pid, &status, WNOHANG) == pid)
            tail++; // then the last picture's CRC
    }
    close(crc_fd);
    std::set<unsigned> distinct(all.begin(), all.end());
    distinct.erase(all.empty() ? 0 : all.front());
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && int(distinct.size()) == expected;
    printf("RESULT %s: program status %d, %zu CRCs read, %zu distinct picture CRCs of %d, mode %dx%d\n",
           ok ? "ok" : "fail", WIFEXITED(status) ? WEXITSTATUS(status) : -1, all.size(),
           distinct.size(), expected, pipe.mode.hdisplay, pipe.mode.vdisplay);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && !strcmp(argv[1], "--run"))
        return run_program(argc, argv);
    set_log_level(LOG_VERBOSE);
    Pipe pipe;
    if (!light_pipe(&pipe))
        return fail("modeset");
    std::vector<unsigned> all;
    const int crc_fd = open_crcs(&all);
    if (crc_fd < 0)
        return fail("crc");
    std::vector<unsigned> shown;
    const int ret = show_pictures(pipe.mode.hdisplay, pipe.mode.vdisplay, crc_fd, &all, &shown);
    close(crc_fd);
    if (ret < 0) {
        printf("RESULT fail: output: %d\n", ret);
        return 1;
    }
    std::set<unsigned> distinct(shown.begin(), shown.end());
    distinct.erase(all.empty() ? 0 : all.front());
    printf("RESULT %s: %d pictures, %zu CRCs read, %zu distinct picture CRCs, mode %dx%d\n",
           int(distinct.size()) == kPictures ? "ok" : "fail", kPictures, all.size(),
           distinct.size(), pipe.mode.hdisplay, pipe.mode.vdisplay);
    return int(distinct.size()) == kPictures ? 0 : 1;
}
