/*
 * Turns BGRA frames into an H.264 MP4 file and single pictures into PNG bytes, and offers both
 * functions through one exported table. A video frame crosses two threads: the caller's scales it
 * into a pooled YUV420P frame and queues it, then the worker encodes it and writes the packets.
 * The mutex guards only the queue and its head index; the codec and the file belong to the worker
 * while it runs, and to the caller once it is joined. Open must succeed before frames are
 * appended, and Finish or Cancel ends the work.
 */
#include "recording/native_codec.h"
#include "base/mutex.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kyn::recording {
namespace {

// Timestamps count 1/60000 s, so a frame at 30 per second lasts exactly 2000 ticks.
constexpr AVRational kTimeBase{1, 60000};
constexpr int64_t kFrameTicks = 60000 / 30;

// The largest rectangle of the source's shape inside w x h, centred, with even offsets and sides.
struct Fit {
  int x, y, w, h;
};
Fit fitInside(int srcW, int srcH, int w, int h) {
  double k = std::min(static_cast<double>(w) / srcW, static_cast<double>(h) / srcH);
  int fw = std::clamp(static_cast<int>(srcW * k) & ~1, 2, w);
  int fh = std::clamp(static_cast<int>(srcH * k) & ~1, 2, h);
  return Fit{((w - fw) / 2) & ~1, ((h - fh) / 2) & ~1, fw, fh};
}

// Frames the timer may hand over before the encoder counts as busy: enough to ride over a
// slow frame (the first ones, a scene change) without dropping, never a backlog.
constexpr size_t kQueueDepth = 3;

class MP4Encoder final : public Encoder {
 public:
  MP4Encoder(std::string path, Size size) : path_(std::move(path)), size_(size) {}

  // After Finish or Cancel both calls find nothing left to do.
  ~MP4Encoder() override {
    stopWorker();
    release();
  }

  Status Open(int bitRate) {
    if (avformat_alloc_output_context2(&fmt_, nullptr, "mp4", path_.c_str()) < 0 || fmt_ == nullptr)
      return Fail("recording.save_failed");
    if (avio_open(&fmt_->pb, path_.c_str(), AVIO_FLAG_WRITE) < 0) return Fail("recording.save_failed");
    // Only from here on may Discard remove the file; an earlier failure leaves whatever stands at
    // the path alone.
    created_ = true;

    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return Fail("recording.encoder_unavailable");
    codec_ = avcodec_alloc_context3(codec);
    stream_ = avformat_new_stream(fmt_, nullptr);
    pkt_ = av_packet_alloc();
    if (codec_ == nullptr || stream_ == nullptr || pkt_ == nullptr) return Fail("recording.encoder_unavailable");
    codec_->width = static_cast<int>(size_.width);
    codec_->height = static_cast<int>(size_.height);
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->time_base = kTimeBase;
    codec_->framerate = AVRational{30, 1};
    codec_->bit_rate = bitRate;
    codec_->gop_size = 60;
    // MP4 keeps the H.264 parameter sets in its header, so this flag must be set before
    // avcodec_open2 and the stream's parameters copied after it.
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    // Real time on an ordinary desktop: the fast preset keeps a 1080p frame well inside 33 ms.
    av_dict_set(&opts, "preset", "veryfast", 0);
    int opened = avcodec_open2(codec_, codec, &opts);
    // An encoder without a "preset" option leaves the entry in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&opts);
    if (opened < 0) return Fail("recording.encoder_unavailable");
    if (avcodec_parameters_from_context(stream_->codecpar, codec_) < 0) return Fail("recording.encoder_unavailable");
    stream_->time_base = kTimeBase;

    for (auto& frame : pool_) {
      frame = av_frame_alloc();
      if (frame == nullptr) return Fail("recording.encoder_unavailable");
      frame->format = AV_PIX_FMT_YUV420P;
      frame->width = codec_->width;
      frame->height = codec_->height;
      if (av_frame_get_buffer(frame, 0) < 0) return Fail("recording.encoder_unavailable");
    }
    if (avformat_write_header(fmt_, nullptr) < 0) return Fail("recording.save_failed");
    // A trailer may only follow a written header; Finish relies on this flag for that.
    writing_ = true;
    // Started last, so no failing return above leaves a thread using what Discard frees.
    worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
    return Ok();
  }

  // Undoes a failed Open: nothing of the file stays behind.
  void Discard() {
    // Must not run beside the worker: Cancel stops it first, and after a failed Open it was never
    // started.
    release();
    if (created_) ::unlink(path_.c_str());
  }

  bool Ready() override {
    MutexLock lock(mu_);
    return queued_.size() < kQueueDepth;
  }

  bool Failed() override { return failed_.load(); }

  Status Append(const FrameView& src, double pts) override {
    AVFrame* frame = nullptr;
    {
      MutexLock lock(mu_);
      if (queued_.size() >= kQueueDepth) return Fail("encoder busy");
      // The slot stays right after the lock is dropped, since a pop lowers the size and raises
      // head_ together: head 1 with 2 queued gives slot 0, and so does head 2 with 1 queued. This
      // holds for one appending thread only; two could pick the same slot.
      frame = pool_[(head_ + queued_.size()) % kQueueDepth];
    }
    if (failed_ || !writing_) return Fail("encoder closed");
    // The encoder may still hold a reference to this buffer from its last turn; if so, the frame
    // gets a new one instead of being overwritten in use.
    if (av_frame_make_writable(frame) < 0) return Fail("frame buffer");
    Fit fit = fitInside(src.width, src.height, frame->width, frame->height);
    // Pool frames are reused, so the bars beside a smaller picture would otherwise show an older
    // frame.
    if (fit.w != frame->width || fit.h != frame->height) clearFrame(frame);
    // The scaler is kept while the sizes stay the same and replaced when the source is resized.
    sws_ = sws_getCachedContext(sws_, src.width, src.height, AV_PIX_FMT_BGRA, fit.w, fit.h, AV_PIX_FMT_YUV420P,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (sws_ == nullptr) return Fail("scaler");
    const uint8_t* srcPlanes[1] = {src.data};
    int srcStrides[1] = {src.stride};
    // The chroma planes have half the width and height, so their offsets are halved: x 110 in luma
    // is x 55 in chroma.
    uint8_t* dst[3] = {frame->data[0] + fit.y * frame->linesize[0] + fit.x,
                       frame->data[1] + (fit.y / 2) * frame->linesize[1] + fit.x / 2,
                       frame->data[2] + (fit.y / 2) * frame->linesize[2] + fit.x / 2};
    sws_scale(sws_, srcPlanes, srcStrides, 0, src.height, dst, frame->linesize);
    // Seconds to ticks, rounded to the nearest: 0.1 s becomes 6000.
    frame->pts = static_cast<int64_t>(pts * kTimeBase.den + 0.5);
    {
      MutexLock lock(mu_);
      queued_.push_back(frame);
    }
    cv_.notify_all();
    return Ok();
  }

  Status Finish(double duration) override {
    stopWorker();
    (void)duration;  // the last packet's duration ends the file one frame after its time
    bool ok = !failed_ && writing_;
    // A null frame tells the encoder to give out what it still holds; drain then runs to the end
    // of the stream.
    if (ok) ok = avcodec_send_frame(codec_, nullptr) >= 0 && drain();
    // The call stands before "&& ok" so that the trailer is written and the file closed even after
    // an encoding error.
    if (writing_) ok = av_write_trailer(fmt_) >= 0 && ok;
    writing_ = false;
    if (fmt_ != nullptr && fmt_->pb != nullptr) ok = avio_closep(&fmt_->pb) >= 0 && ok;
    release();
    if (!ok) {
      failed_ = true;
      return Fail("recording.encoding_failed");
    }
    return Ok();
  }

  void Cancel() override {
    stopWorker();
    writing_ = false;
    Discard();
  }

 private:
  void work(std::stop_token stop) {
    for (;;) {
      AVFrame* frame = nullptr;
      {
        MutexLock lock(mu_);
        lock.Wait(cv_, stop, [this]() KYN_REQUIRES(mu_) { return !queued_.empty(); });
        if (queued_.empty()) return;  // stopped with nothing handed over
        frame = queued_.front();
      }
      // Draining after each frame keeps the encoder ready to accept the next one. After a failure,
      // frames are still taken off the queue unencoded, or stopWorker would wait forever.
      bool ok = !failed_ && avcodec_send_frame(codec_, frame) >= 0 && drain();
      if (!ok) failed_ = true;
      {
        MutexLock lock(mu_);
        // Popped only after encoding, so Append cannot refill the slot while it is being read.
        queued_.pop_front();
        head_ = (head_ + 1) % kQueueDepth;
      }
      cv_.notify_all();
    }
  }

  // Writes every packet the encoder has ready; false on a write or encode error.
  bool drain() {
    for (;;) {
      int r = avcodec_receive_packet(codec_, pkt_);
      // EAGAIN means the encoder wants another frame, EOF that it is flushed; neither is an error.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      pkt_->duration = kFrameTicks;
      // Writing the header may have changed the stream's time base, so packets are converted from
      // the codec's.
      av_packet_rescale_ts(pkt_, codec_->time_base, stream_->time_base);
      pkt_->stream_index = stream_->index;
      if (av_interleaved_write_frame(fmt_, pkt_) < 0) return false;
    }
  }

  // Waits for the frame in hand to be encoded, then ends the worker.
  void stopWorker() {
    if (!worker_.joinable()) return;
    {
      MutexLock lock(mu_);
      lock.Wait(cv_, [this]() KYN_REQUIRES(mu_) { return queued_.empty(); });
    }
    worker_.request_stop();
    worker_.join();
  }

  // Black in limited-range YUV: luma 16, both chroma planes 128.
  static void clearFrame(AVFrame* frame) {
    for (int y = 0; y < frame->height; ++y) std::fill_n(frame->data[0] + y * frame->linesize[0], frame->width, 16);
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < frame->height / 2; ++y)
        std::fill_n(frame->data[p] + y * frame->linesize[p], frame->width / 2, 128);
  }

  void release() {
    // Freeing the format context does not close its file, so that comes first. The stream belongs
    // to the context and is only forgotten. Each pointer ends up null, which makes a second call
    // harmless.
    if (fmt_ != nullptr && fmt_->pb != nullptr) avio_closep(&fmt_->pb);
    if (fmt_ != nullptr) avformat_free_context(fmt_);
    fmt_ = nullptr;
    stream_ = nullptr;
    avcodec_free_context(&codec_);
    for (auto& frame : pool_) av_frame_free(&frame);
    av_packet_free(&pkt_);
    sws_freeContext(sws_);
    sws_ = nullptr;
  }

  const std::string path_;
  const Size size_;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  std::array<AVFrame*, kQueueDepth> pool_{};  // converted frames, used in turn
  AVPacket* pkt_ = nullptr;
  SwsContext* sws_ = nullptr;
  bool created_ = false;
  bool writing_ = false;
  // Set by the worker and read by the caller's thread without the mutex.
  std::atomic<bool> failed_{false};

  Mutex mu_;
  std::condition_variable_any cv_;
  std::deque<AVFrame*> queued_ KYN_GUARDED_BY(mu_);  // handed over, oldest first; the front one may be in the encoder
  size_t head_ KYN_GUARDED_BY(mu_) = 0;              // pool index of the oldest queued frame
  std::jthread worker_;
};

Result<std::unique_ptr<Encoder>> openMP4(const std::string& path, Size size, int bitRate) {
  auto encoder = std::make_unique<MP4Encoder>(path, size);
  if (auto opened = encoder->Open(bitRate); !opened) {
    encoder->Discard();
    return std::unexpected(opened.error());
  }
  return std::unique_ptr<Encoder>(std::move(encoder));
}

std::string pngBytes(const FrameView& src, int maxWidth, int maxHeight) {
  if (src.data == nullptr || src.width <= 0 || src.height <= 0) return {};
  // The 1.0 keeps small pictures from being enlarged. A 4000 x 2 source in a 320 x 200 box gives k
  // = 0.08 and a height of 0, which is raised to 1.
  double k = std::min({static_cast<double>(maxWidth) / src.width, static_cast<double>(maxHeight) / src.height, 1.0});
  int w = std::max(1, static_cast<int>(src.width * k));
  int h = std::max(1, static_cast<int>(src.height * k));

  const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (png == nullptr) return {};
  AVCodecContext* ctx = avcodec_alloc_context3(png);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  SwsContext* sws = sws_getContext(src.width, src.height, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_RGB24, SWS_AREA, nullptr,
                                   nullptr, nullptr);
  std::string out;
  // The allocations are checked together because the free calls below accept null.
  if (ctx != nullptr && frame != nullptr && pkt != nullptr && sws != nullptr) {
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 1};
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = w;
    frame->height = h;
    if (avcodec_open2(ctx, png, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0) {
      const uint8_t* planes[1] = {src.data};
      int strides[1] = {src.stride};
      sws_scale(sws, planes, strides, 0, src.height, frame->data, frame->linesize);
      if (avcodec_send_frame(ctx, frame) >= 0 && avcodec_receive_packet(ctx, pkt) >= 0)
        out.assign(reinterpret_cast<const char*>(pkt->data), pkt->size);
    }
  }
  sws_freeContext(sws);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

}  // namespace
}  // namespace kyn::recording

// The loader finds this function by the text in kCodecEntry, so the name must match it, stay
// unmangled and be exported.
extern "C" __attribute__((visibility("default"))) const kyn::recording::CodecModule* kyn_recording_codec() {
  static const kyn::recording::CodecModule module{kyn::recording::kCodecInterface, &kyn::recording::openMP4,
                                                  &kyn::recording::pngBytes};
  return &module;
}
