#pragma once
// The control transfers a camera should see, written as the register protocol
// describes them, and compared transfer by transfer with the emulator's log.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "pseye_emulator/EmulatedBus.h"

class TrafficScript {
public:
    using FromRead = std::function<uint8_t(uint8_t lastRead)>;

    // Status reads per SCCB operation: 1 when the bus is idle, 5 when it never is.
    explicit TrafficScript(int statusReads = 1) : statusReads(statusReads) {}

    void bridgeWrite(uint8_t reg, uint8_t value) { steps.push_back({false, reg, [value](uint8_t) { return value; }}); }
    void bridgeWriteFromRead(uint8_t reg, FromRead value) { steps.push_back({false, reg, std::move(value)}); }
    void bridgeRead(uint8_t reg) { steps.push_back({true, reg, nullptr}); }

    void poll() {
        for (int i = 0; i < statusReads; ++i) bridgeRead(0xf6);
    }
    void sensorWrite(uint8_t reg, uint8_t value) { sensorWriteFromRead(reg, [value](uint8_t) { return value; }); }
    // A write whose value comes from the sensor read just before it.
    void sensorWriteFromRead(uint8_t reg, FromRead value) {
        bridgeWrite(0xf2, reg);
        bridgeWriteFromRead(0xf3, std::move(value));
        bridgeWrite(0xf5, 0x37);
        poll();
    }
    void sensorRead(uint8_t reg) {
        bridgeWrite(0xf2, reg);
        bridgeWrite(0xf5, 0x33);
        poll();
        bridgeWrite(0xf5, 0xf9);
        poll();
        bridgeRead(0xf4);
    }
    void led(bool on) {
        bridgeRead(0x21);
        bridgeWriteFromRead(0x21, [](uint8_t v) { return uint8_t(v | 0x80); });
        bridgeRead(0x23);
        bridgeWriteFromRead(0x23, [on](uint8_t v) { return uint8_t(on ? (v | 0x80) : (v & 0x7f)); });
        if (!on) {
            bridgeRead(0x21);
            bridgeWriteFromRead(0x21, [](uint8_t v) { return uint8_t(v & 0x7f); });
        }
    }

    // Compares with the log; reports the first difference with its position.
    void expectMatches(const std::vector<pseye_emu::ControlTransfer>& log) const {
        uint8_t lastRead = 0;
        for (size_t i = 0; i < steps.size() && i < log.size(); ++i) {
            const Step& step = steps[i];
            const auto& got = log[i];
            const std::string where = "transfer " + std::to_string(i) + " (" + describe(got) + ")";
            ASSERT_EQ(got.requestType, step.read ? 0xc0 : 0x40) << where;
            ASSERT_EQ(got.request, 0x01) << where;
            ASSERT_EQ(got.value, 0) << where;
            ASSERT_EQ(got.index, step.reg) << where;
            ASSERT_EQ(got.length, 1) << where;
            if (step.read)
                lastRead = got.data;
            else
                ASSERT_EQ(got.data, step.value(lastRead)) << where;
        }
        ASSERT_EQ(log.size(), steps.size());
    }

    size_t size() const { return steps.size(); }

private:
    struct Step {
        bool read;
        uint8_t reg;
        FromRead value;
    };
    static std::string describe(const pseye_emu::ControlTransfer& t) {
        char text[64];
        std::snprintf(text, sizeof text, "%02x %02x %04x %04x %u %02x", t.requestType, t.request, t.value, t.index,
                      t.length, t.data);
        return text;
    }
    int statusReads;
    std::vector<Step> steps;
};
