#include "ofxOscPacketCodec.h"

#include <oscpack/osc/OscOutboundPacketStream.h>
#include <oscpack/osc/OscReceivedElements.h>

namespace {

ofxOscArg toArg(const osc::ReceivedMessageArgument& in) {
    ofxOscArg arg;
    arg.type = static_cast<ofxOscArgType>(in.TypeTag());
    switch (in.TypeTag()) {
        case osc::INT32_TYPE_TAG: arg.integer = in.AsInt32Unchecked(); break;
        case osc::INT64_TYPE_TAG: arg.integer = in.AsInt64Unchecked(); break;
        case osc::CHAR_TYPE_TAG: arg.integer = in.AsCharUnchecked(); break;
        case osc::RGBA_COLOR_TYPE_TAG: arg.integer = in.AsRgbaColorUnchecked(); break;
        case osc::MIDI_MESSAGE_TYPE_TAG: arg.integer = in.AsMidiMessageUnchecked(); break;
        case osc::TIME_TAG_TYPE_TAG: arg.integer = static_cast<int64_t>(in.AsTimeTagUnchecked()); break;
        case osc::FLOAT_TYPE_TAG: arg.real = in.AsFloatUnchecked(); break;
        case osc::DOUBLE_TYPE_TAG: arg.real = in.AsDoubleUnchecked(); break;
        case osc::STRING_TYPE_TAG: arg.text = in.AsStringUnchecked(); break;
        case osc::SYMBOL_TYPE_TAG: arg.text = in.AsSymbolUnchecked(); break;
        case osc::BLOB_TYPE_TAG: {
            const void* data = nullptr;
            osc::osc_bundle_element_size_t size = 0;
            in.AsBlobUnchecked(data, size);
            arg.blob.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
            break;
        }
        default: break;  // T, F, N, I, [ and ] carry no value
    }
    return arg;
}

void addMessage(const osc::ReceivedMessage& in, std::vector<ofxOscMessage>& out) {
    ofxOscMessage message(in.AddressPattern());
    for (auto it = in.ArgumentsBegin(); it != in.ArgumentsEnd(); ++it) message.addArg(toArg(*it));
    out.push_back(std::move(message));
}

void addBundle(const osc::ReceivedBundle& bundle, std::vector<ofxOscMessage>& out) {
    for (auto it = bundle.ElementsBegin(); it != bundle.ElementsEnd(); ++it) {
        if (it->IsBundle())
            addBundle(osc::ReceivedBundle(*it), out);
        else
            addMessage(osc::ReceivedMessage(*it), out);
    }
}

void addArg(osc::OutboundPacketStream& stream, const ofxOscArg& arg) {
    switch (arg.type) {
        case OFXOSC_TYPE_INT32: stream << static_cast<osc::int32>(arg.integer); break;
        case OFXOSC_TYPE_INT64: stream << static_cast<osc::int64>(arg.integer); break;
        case OFXOSC_TYPE_CHAR: stream << static_cast<char>(arg.integer); break;
        case OFXOSC_TYPE_RGBA_COLOR: stream << osc::RgbaColor(static_cast<osc::uint32>(arg.integer)); break;
        case OFXOSC_TYPE_MIDI_MESSAGE: stream << osc::MidiMessage(static_cast<osc::uint32>(arg.integer)); break;
        case OFXOSC_TYPE_TIMETAG: stream << osc::TimeTag(static_cast<osc::uint64>(arg.integer)); break;
        case OFXOSC_TYPE_FLOAT: stream << static_cast<float>(arg.real); break;
        case OFXOSC_TYPE_DOUBLE: stream << arg.real; break;
        case OFXOSC_TYPE_STRING: stream << arg.text.c_str(); break;
        case OFXOSC_TYPE_SYMBOL: stream << osc::Symbol(arg.text.c_str()); break;
        case OFXOSC_TYPE_BLOB:
            stream << osc::Blob(arg.blob.data(), static_cast<osc::osc_bundle_element_size_t>(arg.blob.size()));
            break;
        case OFXOSC_TYPE_TRUE: stream << true; break;
        case OFXOSC_TYPE_FALSE: stream << false; break;
        case OFXOSC_TYPE_TRIGGER: stream << osc::Infinitum; break;
        case OFXOSC_TYPE_ARRAY_BEGIN: stream << osc::BeginArray; break;
        case OFXOSC_TYPE_ARRAY_END: stream << osc::EndArray; break;
        default: stream << osc::OscNil; break;
    }
}

}  // namespace

namespace ofxOscPacketCodec {

bool decode(const char* data, std::size_t size, std::vector<ofxOscMessage>& out) {
    std::vector<ofxOscMessage> found;
    try {
        osc::ReceivedPacket packet(data, size);
        if (packet.IsBundle())
            addBundle(osc::ReceivedBundle(packet), found);
        else
            addMessage(osc::ReceivedMessage(packet), found);
    } catch (const osc::Exception&) {
        return false;
    }
    for (auto& message : found) out.push_back(std::move(message));
    return true;
}

std::size_t encode(const ofxOscMessage& message, bool wrapInBundle, char* buffer, std::size_t capacity) {
    try {
        osc::OutboundPacketStream stream(buffer, capacity);
        if (wrapInBundle) stream << osc::BeginBundle(1);
        stream << osc::BeginMessage(message.getAddress().c_str());
        for (const auto& arg : message.getArgs()) addArg(stream, arg);
        stream << osc::EndMessage;
        if (wrapInBundle) stream << osc::EndBundle;
        return stream.Size();
    } catch (const osc::Exception&) {
        return 0;
    }
}

}  // namespace ofxOscPacketCodec
