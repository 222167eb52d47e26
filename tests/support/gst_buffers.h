// GStreamer and mediainfo as independent peers: every buffer a GStreamer pipeline gives (bytes,
// timestamps, key flag), and fields of mediainfo's report. Needs no library of ours, so the
// end-to-end tests use it too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/programs.h"

namespace zm_test {

inline bool have_gstreamer_elements(std::initializer_list<const char *> elements)
{
    if (!have_program("gst-launch-1.0") || !have_program("gst-inspect-1.0"))
        return false;
    for (const char *e : elements)
        if (std::system(("gst-inspect-1.0 " + std::string(e) + " >/dev/null 2>&1").c_str()) != 0)
            return false;
    return true;
}

#define SKIP_WITHOUT_GSTREAMER(...)                                                              \
    if (!zm_test::have_gstreamer_elements({__VA_ARGS__}))                                        \
    GTEST_SKIP() << "GStreamer with " #__VA_ARGS__ " is not installed; peer check skipped"

struct GstPacket {
    std::vector<uint8_t> data;
    int64_t pts_ns = -1; // -1: none
    int64_t dts_ns = -1;
    int64_t duration_ns = -1;
    bool key = true;
    bool header = false;
    size_t size = 0;
};

inline constexpr unsigned long kGstBufferFlagHeader = 0x400;

inline int64_t gst_time_ns(const std::string &t)
{
    if (t == "none" || t == "99:99:99.999999999")
        return -1;
    int h = 0, m = 0;
    long long s = 0, ns = 0;
    if (std::sscanf(t.c_str(), "%d:%d:%lld.%lld", &h, &m, &s, &ns) != 4)
        return -1;
    return ((int64_t{h} * 60 + m) * 60 + s) * 1000000000LL + ns;
}

// Runs `pipeline` (gst-launch syntax, without the final sink), which must end in the element
// whose buffers are wanted. An identity describes each buffer and dumps its bytes.
inline std::vector<GstPacket> gst_packets(const std::string &pipeline)
{
    const std::string cmd = "gst-launch-1.0 -v " + pipeline +
                            " ! identity silent=false dump=true ! fakesink sync=false 2>&1";
    const std::string out = run_command(cmd);
    std::vector<GstPacket> packets;
    std::vector<std::vector<uint8_t>> dumps;
    const std::regex line(R"(chain +\*+ \(identity\d+:sink\) \((\d+) bytes, dts: ([^,]+), )"
                          R"(pts: ([^,]+), duration: ([^,]+),.*flags: ([0-9a-f]+) ([^,]*),)");
    // At most 16 bytes a line, one space apart: the text column may look like hex too.
    const std::regex dump(R"(^([0-9a-f]{8}) \(0x[0-9a-f]+\): ((?:[0-9a-f]{2} ){1,16}))");
    std::istringstream lines(out);
    std::string l;
    while (std::getline(lines, l)) {
        std::smatch m;
        if (std::regex_search(l, m, dump)) {
            if (m[1] == "00000000")
                dumps.emplace_back();
            if (dumps.empty())
                continue;
            std::istringstream hex(m[2]);
            std::string byte;
            while (hex >> byte)
                dumps.back().push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
            continue;
        }
        if (!std::regex_search(l, m, line))
            continue;
        GstPacket p;
        p.dts_ns = gst_time_ns(m[2]);
        p.pts_ns = gst_time_ns(m[3]);
        p.duration_ns = gst_time_ns(m[4]);
        p.key = m[6].str().find("delta-unit") == std::string::npos;
        // Codec headers GStreamer sends in-band from the container's codec data.
        p.header = std::stoul(m[5].str(), nullptr, 16) & kGstBufferFlagHeader;
        p.size = std::stoul(m[1]);
        packets.push_back(std::move(p));
    }
    // Buffers in order; empty ones have no dump.
    size_t d = 0;
    for (GstPacket &p : packets)
        if (p.size && d < dumps.size())
            p.data = std::move(dumps[d++]);
    for (const GstPacket &p : packets)
        EXPECT_EQ(p.data.size(), p.size) << "a buffer GStreamer described was not dumped";
    return packets;
}

inline std::vector<GstPacket> without_headers(std::vector<GstPacket> packets)
{
    std::erase_if(packets, [](const GstPacket &p) { return p.header; });
    return packets;
}

// A field of one track of mediainfo's JSON report ("Video", "Audio", "General").
inline std::string mediainfo_field(const std::string &path, const std::string &track,
                                   const std::string &field)
{
    const std::string json = run_command("mediainfo --Output=JSON '" + path + "' 2>/dev/null");
    const size_t t = json.find("\"@type\": \"" + track + "\"");
    if (t == std::string::npos)
        return "";
    const size_t end = json.find("\"@type\"", t + 1);
    const std::string key = "\"" + field + "\": \"";
    const size_t f = json.find(key, t);
    if (f == std::string::npos || (end != std::string::npos && f > end))
        return "";
    const size_t v = f + key.size();
    return json.substr(v, json.find('"', v) - v);
}

} // namespace zm_test
