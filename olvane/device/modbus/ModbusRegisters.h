// The Modbus register map of a device: each decoded PDU becomes the typed
// requests our own protocol has, served through the one path every face
// uses, and their answers become registers, bits and exceptions.
//
//   coils 0-15            latch of line n (FC 1, 5, 15)
//   discrete inputs 0-15  level of line n (FC 2)
//   holding 0             direction word (1: input)        = DIO_CONFIGURE_MASKED
//   holding 1             latch word                       = DIO_WRITE_MASKED
//   holding 2-9           channel n's set volts, float32 at 2 + 2n
//   holding 10            DAC outputs enabled: write 1     = DAC_ENABLE, 0 = DAC_DISABLE
//   holding 11            watchdog clear: write 1 (reads 0)
//   input 0, 1            levels, direction
//   input 2-17            channel n's range: low at 2 + 4n, high at 4 + 4n
//   input 20-27, 28-35    serial, model: two characters a register
//   input 36-37           firmware, u32
//   input 40-43           watchdog: state bits, trips, timeout in ms (u32)
// Registers of a table that mean nothing read 0. Every float and u32 is high
// word first. Reads are typed reads too (the latch: DIO_READ_LATCH; the set
// volts and enable: DAC_GET_OUTPUT_V; the identity: HELLO), so every request
// of this face is checked, served and logged as one of our own port's. A
// word write asks only for the bits whose value changes, so a pulse on a
// line written with the level it has goes on. Each PDU is one batch: one
// permission check, one log line, one state save, all or nothing.
#pragma once

#include "core/Answer.h"
#include "failsafe/SavedState.h"
#include "protocol/Modbus.h"
#include "protocol/Operations.h"

#include <functional>
#include <span>
#include <vector>

namespace olvane::device {

class ModbusRegisters {
public:
    // How the typed requests of one PDU are served: checked, served and
    // logged as one batch of this face's session.
    // and the outputs as they stand, which a word write is judged against
    // (the set volts as asked; DAC_GET_OUTPUT_V reads them clamped).
    struct Door {
        std::function<BatchAnswer(std::span<const protocol::Request>)> serve;
        std::function<SavedState()> outputs;
    };

    static constexpr uint16_t kCoils = 16;
    static constexpr uint16_t kDiscreteInputs = 16;
    static constexpr uint16_t kHoldingRegisters = 12;
    static constexpr uint16_t kInputRegisters = 44;

    // Every request goes through `door`, whose permission check refuses a
    // monitor face's writes; `writes` says whether this face may write at
    // all, so that any write of a face that may not is refused with 01
    // whatever its values.
    ModbusRegisters(Door door, bool writes) : door_(std::move(door)), writes_(writes) {}

    // Appends the response (or exception) to one request's PDU to `out`.
    void answer(const protocol::modbus::Mbap &header, std::span<const uint8_t> pdu,
                std::vector<uint8_t> &out);

private:
    using Exception = protocol::modbus::Exception;
    // What a request resolved to: registers or bits to send, or an exception.
    struct Outcome {
        std::optional<Exception> exception;
        std::vector<uint16_t> registers;
        uint32_t bits = 0;
    };

    Outcome read(const protocol::modbus::ReadBits &request);
    Outcome read(const protocol::modbus::ReadRegisters &request);
    Outcome write(const protocol::modbus::WriteCoils &request);
    Outcome write(const protocol::modbus::WriteRegisters &request);
    // Holding registers first..last; the exception of a typed read that failed.
    std::optional<Exception> holdingRegisters(uint16_t first, uint16_t last,
                                              std::vector<uint16_t> &values);
    // The identity HELLO answers, asked as a request of this face.
    std::optional<Exception> identity(protocol::Identity &id);
    // Input registers first..last; the exception of a typed read that failed.
    std::optional<Exception> inputRegisters(uint16_t first, uint16_t last,
                                            std::vector<uint16_t> &values);
    void deviceId(const protocol::modbus::Mbap &header,
                  const protocol::modbus::ReadDeviceId &request, std::vector<uint8_t> &out);
    // The typed requests served as one batch; the exception its status maps to.
    std::optional<Exception> served(std::span<const protocol::Request> requests,
                                    BatchAnswer &batch);
    std::optional<Exception> served(const protocol::Request &request);

    Door door_;
    bool writes_;
};

// The exception a batch answers with: refusals of the permission check 01,
// bad values 03, hardware failures (a refusal of the kernel's too) and a
// tripped watchdog 04.
protocol::modbus::Exception exceptionOf(const BatchAnswer &batch);

} // namespace olvane::device
