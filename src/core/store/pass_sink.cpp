#include "store/pass_sink.h"

#include "store/audio_stream.h"

namespace sq {

void TNoPassSink::Write(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, const void* src) {
    stream.WriteStored(channel, position, count, src);
}

void TNoPassSink::Placed(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, uint64_t,
                         const uint8_t* room) {
    // Room never gives a place here; a caller that made the samples anyway
    // has them written.
    stream.WriteStored(channel, position, count, room);
}

void TNoPassSink::Read(TAudioStream& stream, uint16_t channel, uint32_t position, uint32_t count, void* dst) {
    stream.ReadRaw(channel, position, count, dst);
}

TNoPassSink& TNoPassSink::Instance() noexcept {
    static TNoPassSink none;
    return none;
}

}  // namespace sq
