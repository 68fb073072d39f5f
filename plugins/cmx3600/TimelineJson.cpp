/*
 * Adapts the general otio reader and writer to this converter: Read supplies a fallback rate and a
 * callback that finds the list's own rate in the metadata, then moves the first timeline out of
 * the document, while Write passes straight through.
 */
#include "TimelineJson.h"

#include "TimelineReader.h"
#include "TimelineWriter.h"

namespace cmx3600 {

otio::Timeline TimelineJson::Read(std::string_view inText, otio::Rate inFallback) {
  otio::TimelineReader::Options options;
  options.fallbackRate = inFallback;
  options.rateFromMetadata = [](const otio::Json& inMetadata) -> std::optional<double> {
    // An absent or wrongly typed entry gives nullopt, not an error.
    auto cmx = inMetadata.find("cmx_3600");
    if (cmx == inMetadata.end() || !cmx->is_object()) return std::nullopt;
    auto rate = cmx->find("edl_rate");
    if (rate == cmx->end() || !rate->is_number()) return std::nullopt;
    return rate->get<double>();
  };
  otio::Document document = otio::TimelineReader::Read(inText, options);
  if (document.collection) throw ConversionError("$: a collection of timelines cannot be one EDL");
  return std::move(document.timelines.front());
}

std::string TimelineJson::Write(const otio::Timeline& inTimeline) { return otio::TimelineWriter::ToJson(inTimeline); }

}  // namespace cmx3600
