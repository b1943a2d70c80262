// libavformat, libavcodec and libavutil, opened the first time a download needs them.
// Linked directly, they would make every start of the program load and relocate about 130
// libraries (every video codec, SVG, GLib …) that only VOD downloads use.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "core/error.hpp"

namespace skyvane::hlsdl {

// Every libav function the downloader calls; a new call needs its name here.
#define SKYVANE_LIBAV_FUNCTIONS(X)                                                                       \
  X(av_channel_layout_default) X(av_free) X(av_freep) X(av_interleaved_write_frame) X(av_log_format_line2) \
  X(av_log_get_level) X(av_log_set_callback) X(av_log_set_level) X(av_malloc) X(av_mallocz) X(av_new_packet) \
  X(av_packet_alloc) X(av_packet_free) X(av_packet_rescale_ts) X(av_parser_close) X(av_parser_init)         \
  X(av_parser_parse2) X(av_strerror) X(av_write_trailer) X(avcodec_alloc_context3) X(avcodec_free_context)  \
  X(avformat_alloc_output_context2) X(avformat_free_context) X(avformat_new_stream) X(avformat_write_header) \
  X(avio_alloc_context) X(avio_context_free) X(avio_flush) X(av_find_input_format) X(avformat_alloc_context)  \
  X(avformat_open_input) X(avformat_find_stream_info) X(avformat_close_input) X(av_read_frame)               \
  X(av_packet_unref) X(avcodec_parameters_copy)

struct LibAV {
#define SKYVANE_LIBAV_POINTER(name) decltype(&::name) name = nullptr;
  SKYVANE_LIBAV_FUNCTIONS(SKYVANE_LIBAV_POINTER)
#undef SKYVANE_LIBAV_POINTER
};

// Opens the libraries of the major versions we were built against, once; later calls answer
// the same table or the same error.
Result<const LibAV*> LoadLibAV();

}  // namespace skyvane::hlsdl
