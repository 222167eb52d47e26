// zembra on emulated devices: the tool's own entry point, with the emulated stateless HEVC
// decoder (decoding where libde265 is there), the emulated display (the standard one: XR24/AR24
// primary plane, NV12/YU12 overlay) and a dma-buf "system" heap behind the platform seam. At the end it writes what reached the display to standard error in one
// line, "fake display: shown=N framebuffers=M formats=F size=WxH", for the tests to read.
#include <cstdio>
#include <set>
#include <string>

#include "fakes/fake_display.h"
#include "fakes/fake_dma_heap.h"
#include "fakes/fake_request.h"
#include "tools/zembra.h"

namespace {

std::string fourcc(uint32_t code)
{
    std::string s;
    for (int i = 0; i < 4; i++)
        s += char((code >> (8 * i)) & 0xff);
    return s;
}

void report(const zm::fake::FakeDisplay &display)
{
    std::set<uint32_t> framebuffers;
    std::set<std::string> formats;
    uint32_t width = 0, height = 0;
    const auto shown = display.shown();
    for (const auto &s : shown) {
        framebuffers.insert(s.request.fb_id);
        formats.insert(fourcc(s.format));
        width = s.request.src_w >> 16;
        height = s.request.src_h >> 16;
    }
    std::string list;
    for (const std::string &f : formats)
        list += (list.empty() ? "" : ",") + f;
    fprintf(stderr, "fake display: shown=%zu framebuffers=%zu formats=%s size=%ux%u\n",
            shown.size(), framebuffers.size(), list.empty() ? "-" : list.c_str(), width, height);
}

} // namespace

int main(int argc, char **argv)
{
    // The request device replaces the system table, so it goes first; the others chain to it.
    zm::fake::FakeRequestConfig request;
    request.decode = zm::fake::FakeRequestDevice::can_decode();
    zm::fake::FakeRequestDevice decoder(request);
    zm::fake::FakeDisplay display;
    zm::fake::FakeDmaHeaps heaps;
    const int ret = zembra_main(argc, argv);
    report(display);
    return ret;
}
