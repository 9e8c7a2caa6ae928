// The library functions the system calls, one list per library, in binding
// order. Every cell, bind and unbind routine is expanded from these lists.
// F(name) is a mandatory export, O(name) an optional one whose cell may stay
// null, T(name, type) a mandatory export whose C++ declaration is overloaded
// or lives in a header we keep out (SDL_syswm.h drags in Xlib's macros). Functions that FFmpeg 5.1 no longer exports are not listed; their
// replacements are.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avfft.h>
#include <libavcodec/bsf.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/bprint.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/eval.h>
#include <libavutil/fifo.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>

#include <SoundTouchDLL.h>
#include <mfx/mfxvideo.h>
}

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Exports that no installed header declares: libavformat's internal time-base
// setter, and the three names only a custom FFmpeg build has.
extern "C" {
// Declared by hand so that the loader can take the type of its cell from it. The lookup at run
// time is by name alone, so a parameter list that differs from the library's would go unnoticed
// until a call passes the wrong arguments. It is listed as mandatory below: a libavformat without
// it does not bind.
void avpriv_set_pts_info(AVStream* st, int pts_wrap_bits, unsigned int pts_num, unsigned int pts_den);
// Listed as optional, so a libavformat that keeps this name internal still binds and the cell is
// null. Test lib::ff_guess_image2_codec before calling it. The C linkage of this block matters for
// the types only; the text handed to the symbol lookup is the plain name from the list.
enum AVCodecID ff_guess_image2_codec(const char* filename);
// Optional as well. This name and the reset below are looked up separately, so finding one says
// nothing about the other; test the cell that is about to be called.
void tramiq_set_memory_protocol_callback(void);
// Takes no argument, so it names no particular callback to remove.
void tramiq_reset_memory_protocol_callback(void);
}

// Each entry yields three things in the loader: a pointer cell in namespace lib, a lookup in
// Bind_avUtil and a null assignment in Clear_avUtil. The cell copies the type of the global
// declaration, so variadic functions such as av_log stay variadic when called through it. A name
// must therefore be a real exported function, not a macro or a static inline one from the headers.
// The library's major version alone is not enough: a libavutil.so.57 that lacks
// av_channel_layout_copy opens, but then fails to bind.
#define FF_AVUTIL_FUNCTIONS(F, O, T) \
    F(av_asprintf) \
    F(av_bprint_finalize) \
    F(av_bprint_init) \
    F(av_bprintf) \
    F(av_buffer_create) \
    F(av_buffer_pool_get) \
    F(av_buffer_pool_init) \
    F(av_buffer_pool_uninit) \
    F(av_buffer_default_free) \
    F(av_buffer_ref) \
    F(av_buffer_unref) \
    F(av_compare_ts) \
    F(av_d2q) \
    F(av_default_item_name) \
    F(av_dict_copy) \
    F(av_dict_count) \
    F(av_dict_free) \
    F(av_dict_get) \
    F(av_dict_parse_string) \
    F(av_dict_set) \
    F(av_dict_set_int) \
    F(av_display_rotation_get) \
    F(av_display_rotation_set) \
    F(av_expr_eval) \
    F(av_expr_free) \
    F(av_expr_parse) \
    F(av_fast_malloc) \
    F(av_fifo_alloc) \
    F(av_fifo_free) \
    F(av_fifo_freep) \
    F(av_fifo_generic_read) \
    F(av_fifo_generic_write) \
    F(av_fifo_realloc2) \
    F(av_fifo_size) \
    F(av_fifo_space) \
    F(av_find_nearest_q_idx) \
    F(av_fopen_utf8) \
    F(av_force_cpu_flags) \
    F(av_frame_alloc) \
    F(av_frame_clone) \
    F(av_frame_copy_props) \
    F(av_frame_free) \
    F(av_frame_get_buffer) \
    F(av_frame_make_writable) \
    F(av_frame_move_ref) \
    F(av_frame_ref) \
    F(av_frame_remove_side_data) \
    F(av_frame_unref) \
    F(av_free) \
    F(av_freep) \
    F(av_gcd) \
    F(av_get_bytes_per_sample) \
    F(av_get_channel_layout) \
    F(av_get_channel_layout_nb_channels) \
    F(av_get_channel_layout_string) \
    F(av_get_cpu_flags) \
    F(av_get_default_channel_layout) \
    F(av_get_media_type_string) \
    F(av_get_packed_sample_fmt) \
    F(av_get_picture_type_char) \
    F(av_get_pix_fmt) \
    F(av_get_pix_fmt_name) \
    F(av_get_sample_fmt) \
    F(av_get_sample_fmt_name) \
    F(av_get_token) \
    F(av_gettime) \
    F(av_gettime_relative) \
    F(av_hwdevice_ctx_create) \
    F(av_hwdevice_ctx_create_derived) \
    F(av_hwdevice_find_type_by_name) \
    F(av_hwdevice_get_type_name) \
    F(av_hwdevice_iterate_types) \
    F(av_hwframe_ctx_alloc) \
    F(av_hwframe_ctx_init) \
    F(av_hwframe_get_buffer) \
    F(av_hwframe_transfer_data) \
    F(av_image_alloc) \
    F(av_image_copy) \
    F(av_image_copy_to_buffer) \
    F(av_image_fill_linesizes) \
    F(av_image_get_buffer_size) \
    F(av_int_list_length_for_size) \
    F(av_log) \
    F(av_log_default_callback) \
    F(av_log_get_flags) \
    F(av_log_get_level) \
    F(av_log_set_callback) \
    F(av_log_set_flags) \
    F(av_log_set_level) \
    F(av_malloc) \
    F(av_malloc_array) \
    F(av_mallocz) \
    F(av_mallocz_array) \
    F(av_max_alloc) \
    F(av_opt_eval_flags) \
    F(av_opt_eval_int) \
    F(av_opt_find) \
    F(av_opt_free) \
    F(av_opt_get) \
    F(av_opt_get_double) \
    F(av_opt_next) \
    F(av_opt_ptr) \
    F(av_opt_set) \
    F(av_opt_set_bin) \
    F(av_opt_set_dict) \
    F(av_opt_set_dict2) \
    F(av_opt_set_int) \
    F(av_opt_set_from_string) \
    F(av_parse_color) \
    F(av_parse_cpu_caps) \
    F(av_parse_ratio) \
    F(av_parse_time) \
    F(av_parse_video_rate) \
    F(av_parse_video_size) \
    F(av_pix_fmt_desc_get) \
    F(av_realloc) \
    F(av_realloc_array) \
    F(av_realloc_f) \
    F(av_reallocp_array) \
    F(av_reduce) \
    F(av_rescale) \
    F(av_rescale_delta) \
    F(av_rescale_q) \
    F(av_rescale_q_rnd) \
    F(av_samples_get_buffer_size) \
    F(av_strcasecmp) \
    F(av_strdup) \
    F(av_strerror) \
    F(av_strlcat) \
    F(av_strlcatf) \
    F(av_strlcpy) \
    F(av_strndup) \
    F(av_strstart) \
    F(av_strtod) \
    F(av_strtok) \
    F(av_usleep) \
    F(av_utf8_decode) \
    F(av_channel_layout_compare) \
    F(av_channel_layout_copy) \
    F(av_channel_layout_default) \
    F(av_channel_layout_describe) \
    F(av_channel_layout_from_mask) \
    F(av_channel_layout_uninit) \
    F(av_find_best_pix_fmt_of_2) \
    F(av_image_fill_arrays)

// Small as it is, this list is all or nothing: one absent name makes the load of libswscale fail.
// sws_getCachedContext may free the context it is given and return another one, so callers have to
// store its result in place of the old pointer.
#define FF_SWSCALE_FUNCTIONS(F, O, T) \
    F(sws_alloc_context) \
    F(sws_freeContext) \
    F(sws_get_class) \
    F(sws_getCachedContext) \
    F(sws_getContext) \
    F(sws_scale)

// Both ways of setting up a resampler are bound. swr_alloc_set_opts takes channel masks and
// returns the context, while swr_alloc_set_opts2 takes AVChannelLayout pointers, returns an error
// code and hands the context back through its first argument. After either one, swr_init must run
// before swr_convert.
#define FF_SWRESAMPLE_FUNCTIONS(F, O, T) \
    F(swr_alloc) \
    F(swr_alloc_set_opts) \
    F(swr_convert) \
    F(swr_free) \
    F(swr_get_class) \
    F(swr_init) \
    F(swr_set_compensation) \
    F(swr_alloc_set_opts2)

// Packet functions and bitstream filters live in libavcodec, not in libavutil, so code that only
// moves packets about still needs avCodec loaded. The av_rdft entries come from avfft.h; the size
// given to av_rdft_init is a base-2 logarithm, so 10 means a transform of 1024 samples. Names that
// the headers mark as deprecated, such as av_init_packet, are mandatory like the rest, and a
// libavcodec without them would not bind. The loader switches off the deprecation warning where it
// expands the lists.
#define FF_AVCODEC_FUNCTIONS(F, O, T) \
    F(av_bsf_alloc) \
    F(av_bsf_free) \
    F(av_bsf_get_by_name) \
    F(av_bsf_init) \
    F(av_bsf_list_parse_str) \
    F(av_bsf_receive_packet) \
    F(av_bsf_send_packet) \
    F(av_get_audio_frame_duration) \
    F(av_get_bits_per_sample) \
    F(av_get_exact_bits_per_sample) \
    F(av_packet_get_side_data) \
    F(av_packet_make_refcounted) \
    F(av_packet_move_ref) \
    F(av_packet_new_side_data) \
    F(av_packet_ref) \
    F(av_packet_rescale_ts) \
    F(av_packet_unref) \
    F(av_parser_close) \
    F(av_parser_init) \
    F(avcodec_alloc_context3) \
    F(avcodec_close) \
    F(avcodec_decode_subtitle2) \
    F(avcodec_default_get_buffer2) \
    F(avcodec_descriptor_get) \
    F(avcodec_descriptor_get_by_name) \
    F(avcodec_encode_subtitle) \
    F(avcodec_find_decoder) \
    F(avcodec_find_decoder_by_name) \
    F(avcodec_find_encoder) \
    F(avcodec_find_encoder_by_name) \
    F(avcodec_flush_buffers) \
    F(avcodec_free_context) \
    F(avcodec_get_class) \
    F(avcodec_get_frame_class) \
    F(avcodec_get_hw_config) \
    F(avcodec_get_name) \
    F(avcodec_open2) \
    F(avcodec_parameters_alloc) \
    F(avcodec_parameters_copy) \
    F(avcodec_parameters_free) \
    F(avcodec_parameters_from_context) \
    F(avcodec_parameters_to_context) \
    F(avcodec_receive_frame) \
    F(avcodec_receive_packet) \
    F(avcodec_send_frame) \
    F(avcodec_send_packet) \
    F(avcodec_string) \
    F(avcodec_version) \
    F(avsubtitle_free) \
    F(av_init_packet) \
    F(av_new_packet) \
    F(av_rdft_init) \
    F(av_rdft_calc) \
    F(av_rdft_end) \
    F(av_packet_alloc) \
    F(av_packet_copy_props) \
    F(av_packet_free)

// The loader itself calls avformat_network_init right after binding this list and
// avformat_network_deinit before clearing it, so those two entries cannot be dropped. The position
// of an entry has no meaning for callers, but binding stops at the first missing mandatory name;
// with the optional entries at the end, they are looked up only once every mandatory one has been
// found. An optional entry that is missing raises no error and leaves null in its cell.
#define FF_AVFORMAT_FUNCTIONS(F, O, T) \
    F(av_codec_get_id) \
    F(av_codec_get_tag2) \
    F(av_dump_format) \
    F(av_filename_number_test) \
    F(av_find_best_stream) \
    F(av_find_input_format) \
    F(av_find_program_from_stream) \
    F(av_format_inject_global_side_data) \
    F(av_guess_codec) \
    F(av_guess_format) \
    F(av_guess_frame_rate) \
    F(av_guess_sample_aspect_ratio) \
    F(av_interleaved_write_frame) \
    F(av_muxer_iterate) \
    F(av_new_program) \
    F(av_pkt_dump_log2) \
    F(av_probe_input_buffer2) \
    F(av_program_add_stream_index) \
    F(av_read_frame) \
    F(av_read_pause) \
    F(av_read_play) \
    F(av_sdp_create) \
    F(av_seek_frame) \
    F(av_stream_get_codec_timebase) \
    F(av_stream_get_end_pts) \
    F(av_stream_get_parser) \
    F(av_stream_get_side_data) \
    F(av_stream_new_side_data) \
    F(av_write_trailer) \
    F(avformat_alloc_context) \
    F(avformat_alloc_output_context2) \
    F(avformat_close_input) \
    F(avformat_find_stream_info) \
    F(avformat_free_context) \
    F(avformat_get_class) \
    F(avformat_index_get_entries_count) \
    F(avformat_index_get_entry) \
    F(avformat_match_stream_specifier) \
    F(avformat_network_deinit) \
    F(avformat_network_init) \
    F(avformat_new_stream) \
    F(avformat_open_input) \
    F(avformat_query_codec) \
    F(avformat_seek_file) \
    F(avformat_transfer_internal_stream_timing_info) \
    F(avformat_write_header) \
    F(avio_alloc_context) \
    F(avio_check) \
    F(avio_close) \
    F(avio_close_dyn_buf) \
    F(avio_closep) \
    F(avio_context_free) \
    F(avio_feof) \
    F(avio_find_protocol_name) \
    F(avio_flush) \
    F(avio_open) \
    F(avio_open2) \
    F(avio_open_dyn_buf) \
    F(avio_printf) \
    F(avio_read) \
    F(avio_seek) \
    F(avio_size) \
    F(avio_w8) \
    F(avio_write) \
    F(avpriv_set_pts_info) \
    O(ff_guess_image2_codec) \
    O(tramiq_reset_memory_protocol_callback) \
    O(tramiq_set_memory_protocol_callback)

// The source and sink functions are exported by libavfilter although they have headers of their
// own. The channel layout of a sink can be read in two forms: av_buffersink_get_channel_layout
// returns a mask, and av_buffersink_get_ch_layout fills an AVChannelLayout supplied by the caller,
// which is released with av_channel_layout_uninit from the libavutil list.
#define FF_AVFILTER_FUNCTIONS(F, O, T) \
    F(av_buffersink_get_channel_layout) \
    F(av_buffersink_get_channels) \
    F(av_buffersink_get_format) \
    F(av_buffersink_get_frame_flags) \
    F(av_buffersink_get_h) \
    F(av_buffersink_get_hw_frames_ctx) \
    F(av_buffersink_get_sample_aspect_ratio) \
    F(av_buffersink_get_sample_rate) \
    F(av_buffersink_get_type) \
    F(av_buffersink_get_w) \
    F(av_buffersink_set_frame_size) \
    F(av_buffersrc_add_frame) \
    F(av_buffersrc_add_frame_flags) \
    F(av_buffersrc_close) \
    F(av_buffersrc_get_nb_failed_requests) \
    F(av_buffersrc_parameters_alloc) \
    F(av_buffersrc_parameters_set) \
    F(avfilter_get_by_name) \
    F(avfilter_graph_alloc) \
    F(avfilter_graph_alloc_filter) \
    F(avfilter_graph_config) \
    F(avfilter_graph_create_filter) \
    F(avfilter_graph_free) \
    F(avfilter_graph_get_filter) \
    F(avfilter_graph_parse2) \
    F(avfilter_graph_parse_ptr) \
    F(avfilter_graph_queue_command) \
    F(avfilter_graph_request_oldest) \
    F(avfilter_graph_send_command) \
    F(avfilter_graph_set_auto_convert) \
    F(avfilter_init_str) \
    F(avfilter_inout_alloc) \
    F(avfilter_inout_free) \
    F(avfilter_link) \
    F(avfilter_pad_get_name) \
    F(avfilter_pad_get_type) \
    F(av_buffersink_get_ch_layout) \
    F(av_filter_iterate) \
    F(av_buffersink_get_time_base) \
    F(av_buffersink_get_frame_rate)

// The loader calls this single entry as soon as it is bound, which makes the capture and playback
// devices known to libavformat. O and T go unused here but must stay in the parameter list,
// because each list is invoked with three macros.
#define FF_AVDEVICE_FUNCTIONS(F, O, T) \
    F(avdevice_register_all)

// In C++ the headers overload strchr, strrchr and strstr for const and non-const text, so taking
// their address without a target type would be ambiguous. Their T entries spell out the one C
// signature instead. The commas inside such a type are enclosed in parentheses, so the
// preprocessor still sees two arguments: the name and the whole type. The cells share their names
// with the global functions, and code within namespace lib needs the leading :: to reach the
// latter.
#define FF_LIBC_FUNCTIONS(F, O, T) \
    F(atoi) \
    F(fclose) \
    F(ferror) \
    F(fopen) \
    F(fprintf) \
    F(fread) \
    F(fseek) \
    F(ftell) \
    F(fwrite) \
    F(sscanf) \
    T(strchr, char* (*)(const char*, int)) \
    F(strcmp) \
    F(strcspn) \
    F(strncmp) \
    T(strrchr, char* (*)(const char*, int)) \
    T(strstr, char* (*)(const char*, const char*)) \
    F(strtod) \
    F(strtok) \
    F(strtol) \
    F(vsprintf) \
    F(snprintf) \
    F(vsnprintf)

// SDL_SetYUVConversionMode is the one optional entry, so its cell needs a null test before use.
// SDL_GetWindowWMInfo takes its structure by pointer, and an incomplete type is enough to spell
// that signature. Binding and clearing this list are wrapped by the hooks given to
// SetSDLBindHooks, which run while the cells are filled, and once more after they have been
// emptied.
#define FF_SDL2_FUNCTIONS(F, O, T) \
    F(SDL_GetVersion) \
    F(SDL_GetError) \
    F(SDL_CreateThread) \
    F(SDL_WaitThread) \
    F(SDL_CreateMutex) \
    F(SDL_LockMutex) \
    F(SDL_UnlockMutex) \
    F(SDL_DestroyMutex) \
    F(SDL_CreateCond) \
    F(SDL_DestroyCond) \
    F(SDL_CondSignal) \
    F(SDL_CondWait) \
    F(SDL_CondWaitTimeout) \
    F(SDL_GetNumAudioDrivers) \
    F(SDL_GetAudioDriver) \
    F(SDL_GetCurrentAudioDriver) \
    F(SDL_OpenAudio) \
    F(SDL_PauseAudio) \
    F(SDL_MixAudioFormat) \
    F(SDL_CloseAudio) \
    F(SDL_GetNumAudioDevices) \
    F(SDL_GetAudioDeviceName) \
    F(SDL_OpenAudioDevice) \
    F(SDL_PauseAudioDevice) \
    F(SDL_CloseAudioDevice) \
    F(SDL_GetAudioDeviceStatus) \
    F(SDL_GetNumVideoDrivers) \
    F(SDL_GetVideoDriver) \
    F(SDL_GetCurrentVideoDriver) \
    F(SDL_CreateWindow) \
    F(SDL_CreateWindowFrom) \
    F(SDL_SetWindowSize) \
    F(SDL_GetWindowSize) \
    F(SDL_DestroyWindow) \
    F(SDL_GetRenderer) \
    F(SDL_GetWindowData) \
    F(SDL_GetWindowFlags) \
    F(SDL_GetWindowID) \
    F(SDL_GetWindowGrab) \
    F(SDL_GetWindowPosition) \
    F(SDL_GetWindowTitle) \
    F(SDL_HideWindow) \
    F(SDL_MaximizeWindow) \
    F(SDL_MinimizeWindow) \
    F(SDL_RaiseWindow) \
    F(SDL_RestoreWindow) \
    F(SDL_SetWindowData) \
    F(SDL_SetWindowFullscreen) \
    F(SDL_SetWindowGrab) \
    F(SDL_SetWindowIcon) \
    F(SDL_SetWindowPosition) \
    F(SDL_SetWindowBordered) \
    F(SDL_SetWindowTitle) \
    F(SDL_ShowWindow) \
    F(SDL_SetWindowHitTest) \
    F(SDL_GetWindowFromID) \
    F(SDL_GetDisplayBounds) \
    F(SDL_GetHint) \
    F(SDL_SetHint) \
    F(SDL_SetHintWithPriority) \
    F(SDL_GetNumRenderDrivers) \
    F(SDL_GetRenderDriverInfo) \
    F(SDL_CreateRenderer) \
    F(SDL_GetRendererInfo) \
    F(SDL_CreateTexture) \
    F(SDL_QueryTexture) \
    F(SDL_SetTextureBlendMode) \
    F(SDL_UpdateTexture) \
    F(SDL_LockTexture) \
    F(SDL_UnlockTexture) \
    F(SDL_SetRenderDrawColor) \
    F(SDL_RenderClear) \
    F(SDL_RenderFillRect) \
    F(SDL_RenderCopy) \
    F(SDL_RenderCopyEx) \
    F(SDL_RenderPresent) \
    F(SDL_RenderReadPixels) \
    F(SDL_DestroyTexture) \
    F(SDL_DestroyRenderer) \
    F(SDL_CreateSoftwareRenderer) \
    F(SDL_CreateRGBSurfaceWithFormat) \
    F(SDL_CreateRGBSurfaceWithFormatFrom) \
    F(SDL_FreeSurface) \
    F(SDL_UpdateYUVTexture) \
    O(SDL_SetYUVConversionMode) \
    F(SDL_GetPixelFormatName) \
    T(SDL_GetWindowWMInfo, SDL_bool (*)(SDL_Window*, struct SDL_SysWMinfo*)) \
    F(SDL_PumpEvents) \
    F(SDL_GetGlobalMouseState) \
    F(SDL_PeepEvents) \
    F(SDL_PushEvent) \
    F(SDL_EventState) \
    F(SDL_Init) \
    F(SDL_InitSubSystem) \
    F(SDL_QuitSubSystem) \
    F(SDL_WasInit) \
    F(SDL_Quit) \
    F(SDL_getenv)

// soundtouch_getVersionId has to stay mandatory, since the loader calls it without a test right
// after binding. The two _i16 entries carry 16-bit integer samples. The counts passed to the put
// and receive functions are per channel: 1024 stereo samples are 2048 values in the buffer.
#define FF_SOUNDTOUCH_FUNCTIONS(F, O, T) \
    F(soundtouch_createInstance) \
    F(soundtouch_destroyInstance) \
    F(soundtouch_getVersionString) \
    F(soundtouch_getVersionString2) \
    F(soundtouch_getVersionId) \
    F(soundtouch_setRate) \
    F(soundtouch_setTempo) \
    F(soundtouch_setRateChange) \
    F(soundtouch_setTempoChange) \
    F(soundtouch_setPitch) \
    F(soundtouch_setPitchOctaves) \
    F(soundtouch_setPitchSemiTones) \
    F(soundtouch_setChannels) \
    F(soundtouch_setSampleRate) \
    F(soundtouch_flush) \
    F(soundtouch_putSamples) \
    F(soundtouch_clear) \
    F(soundtouch_setSetting) \
    F(soundtouch_getSetting) \
    F(soundtouch_numUnprocessedSamples) \
    F(soundtouch_receiveSamples) \
    F(soundtouch_numSamples) \
    F(soundtouch_isEmpty) \
    F(soundtouch_putSamples_i16) \
    F(soundtouch_receiveSamples_i16)

// With one entry, this library binds as soon as MFXInit is found. Asking for it in one set with
// others ties them together, because a failure here makes the loader unload the whole set; the
// overload for a single library avoids that.
#define FF_LIBMFX_FUNCTIONS(F, O, T) \
    F(MFXInit)
// The master list. X receives an identifier and the name of a list, which stays unexpanded until X
// puts parentheses after it. The loader pastes the identifier into Bind_ and Clear_, so avCodec
// gives Bind_avCodec and Clear_avCodec, and its library table refers to those names. All cells
// share namespace lib, so a function entered twice, even in two lists, is a redefinition and does
// not compile. The order here sets only the order of definitions; loading follows the values of
// TLibrary.
#define FF_LIBRARY_LISTS(X)                                                                                            \
    X(avUtil, FF_AVUTIL_FUNCTIONS)                                                                                     \
    X(swScale, FF_SWSCALE_FUNCTIONS)                                                                                   \
    X(swResample, FF_SWRESAMPLE_FUNCTIONS)                                                                             \
    X(avCodec, FF_AVCODEC_FUNCTIONS)                                                                                   \
    X(avFormat, FF_AVFORMAT_FUNCTIONS)                                                                                 \
    X(avFilter, FF_AVFILTER_FUNCTIONS)                                                                                 \
    X(avDevice, FF_AVDEVICE_FUNCTIONS)                                                                                 \
    X(myUtil, FF_LIBC_FUNCTIONS)                                                                                       \
    X(SDL2, FF_SDL2_FUNCTIONS)                                                                                         \
    X(libSoundTouch, FF_SOUNDTOUCH_FUNCTIONS)                                                                          \
    X(libMFX, FF_LIBMFX_FUNCTIONS)
