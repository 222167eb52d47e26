// Runs inside the test guest, where visl is the kernel's own stateless decoder: the HEVC stream
// given as the argument goes through the request decoder (device found by the udev scan, or the
// environment's pair), and every picture must complete without error, in output order. Prints
// one line per finding and exits 0 when every check holds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "codec/v4l2request/request_devices.h"
#include "tests/support/hevc_request_run.h"

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: visl_hevc_guest STREAM PICTURES\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int expected = atoi(argv[2]);
    std::vector<RequestDevice> devices;
    request_devices_scan(nullptr, &devices);
    for (const RequestDevice &d : devices)
        printf("scan: %s,%s pix=%#x type=%u\n", d.media_path.c_str(), d.video_path.c_str(), d.pixelformat, d.type);
    std::vector<int64_t> order;
    const zm::test::HevcRequestRun run = zm::test::hevc_request_run(
        stream, HEVC_REQUEST_TIMEOUT_MS,
        [&](HevcRequestDecoder *, const HevcRequestPicture &, int64_t id, int, const DRMFrameDescriptor &) {
            order.push_back(id);
        });
    printf("visl: open %d, pictures %d, corrupt %d, submit errors %d\n", run.open_ret, run.pictures,
           run.corrupt, run.submit_errors);
    // Each picture once: output order is a permutation of the submission order.
    std::vector<int64_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    bool each_once = true;
    for (size_t i = 0; i < sorted.size(); i++)
        each_once &= sorted[i] == hevc_request_timestamp(i + 1);
    const bool ok = run.open_ret == 0 && run.pictures == expected && run.corrupt == 0 &&
                    run.submit_errors == 0 && each_once;
    printf("visl hevc %s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}
