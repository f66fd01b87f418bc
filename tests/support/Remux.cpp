#include "support/Remux.h"

#include "support/FormatContexts.h"

namespace quorvel::test {

namespace {

std::string Failed(const char* AStep, int ACode) { return std::string(AStep) + ": " + std::to_string(ACode); }

}  // namespace

std::string RemuxAudio(const std::string& ASource, const std::string& APath, const TRemux& ARemux) {
  AVFormatContext* opened = nullptr;
  if (int e = avformat.avformat_open_input(&opened, ASource.c_str(), nullptr, nullptr); e < 0)
    return Failed("open source", e);
  TInputPtr in(opened);
  if (int e = avformat.avformat_find_stream_info(in.get(), nullptr); e < 0) return Failed("source info", e);
  const int source = avformat.av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (source < 0) return Failed("source audio", source);

  AVFormatContext* made = nullptr;
  if (int e = avformat.avformat_alloc_output_context2(&made, nullptr, ARemux.Format.c_str(), APath.c_str()); e < 0)
    return Failed("output", e);
  TOutputPtr out(made);
  for (const auto& [key, value] : ARemux.Metadata) avutil.av_dict_set(&out->metadata, key.c_str(), value.c_str(), 0);
  const AVStream* from = in->streams[source];
  AVStream* to = avformat.avformat_new_stream(out.get(), nullptr);
  if (!to) return Failed("new stream", 0);
  if (int e = avcodec.avcodec_parameters_copy(to->codecpar, from->codecpar); e < 0) return Failed("parameters", e);
  to->codecpar->codec_tag = 0;
  to->time_base = from->time_base;
  if (int e = avformat.avio_open2(&out->pb, APath.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr); e < 0)
    return Failed("open", e);
  AVDictionary* options = nullptr;
  for (const auto& [key, value] : ARemux.Options) avutil.av_dict_set(&options, key.c_str(), value.c_str(), 0);
  const int header = avformat.avformat_write_header(out.get(), &options);
  avutil.av_dict_free(&options);
  if (header < 0) return Failed("header", header);

  TPacketPtr pkt(avcodec.av_packet_alloc());
  while (avformat.av_read_frame(in.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == source) {
      avcodec.av_packet_rescale_ts(pkt.get(), from->time_base, to->time_base);
      pkt->stream_index = to->index;
      pkt->pos = -1;
      if (int e = avformat.av_interleaved_write_frame(out.get(), pkt.get()); e < 0) return Failed("packet", e);
    }
    avcodec.av_packet_unref(pkt.get());
  }
  if (int e = avformat.av_write_trailer(out.get()); e < 0) return Failed("trailer", e);
  return "";
}

}  // namespace quorvel::test
