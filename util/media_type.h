// Media types of streams, codecs and filter pads.
#pragma once

enum MediaType : int {
    MEDIA_TYPE_UNKNOWN = -1,
    MEDIA_TYPE_VIDEO = 0,
    MEDIA_TYPE_AUDIO = 1,
    MEDIA_TYPE_DATA = 2,
    MEDIA_TYPE_SUBTITLE = 3,
    MEDIA_TYPE_ATTACHMENT = 4,
    MEDIA_TYPE_NB
};

// "video", "audio", "data", "subtitle", "attachment", or null for any other value.
constexpr const char *media_type_string(int type)
{
    switch (type) {
    case MEDIA_TYPE_VIDEO: return "video";
    case MEDIA_TYPE_AUDIO: return "audio";
    case MEDIA_TYPE_DATA: return "data";
    case MEDIA_TYPE_SUBTITLE: return "subtitle";
    case MEDIA_TYPE_ATTACHMENT: return "attachment";
    default: return nullptr;
    }
}
