// The Modbus face without its sockets: bytes from a master are cut into
// ADUs, each PDU decoded and served by the register map of an emulated
// device. Every ADU answered is one whole response under the request's
// transaction and unit id, and never longer than an ADU may be.
#include "Device.h"
#include "modbus/ModbusRegisters.h"
#include "protocol/Modbus.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace olvane;
    namespace mb = protocol::modbus;
    device::Device device("OLV-000001", protocol::kDefaultPort, device::defaultRanges(),
                          device::InputMode::Static, 4, device::Device::Clock::now());
    // The first byte picks the face's role.
    const bool operatorFace = size > 0 && (data[0] & 1) != 0;
    device::ModbusRegisters registers(
        {[&](std::span<const protocol::Request> requests) {
             device::BatchAnswer batch;
             for (const auto &request : requests) {
                 if (!operatorFace && protocol::changesOutputs(request)) {
                     batch.status = code::AccessDenied;
                     batch.refused = true;
                     batch.answers.clear();
                     return batch;
                 }
             }
             for (const auto &request : requests) {
                 batch.answers.push_back(device.serve(request, device::Device::Clock::now()));
                 if ((batch.status = batch.answers.back().status) != 0)
                     break;
             }
             return batch;
         },
         [&] { return device.saved(); }},
        operatorFace);
    std::span<const uint8_t> bytes(data, size);
    for (;;) {
        mb::Mbap header;
        std::span<const uint8_t> pdu;
        size_t consumed = 0;
        const auto result = mb::decodeAdu(bytes, header, pdu, consumed);
        if (result != mb::AduResult::Complete)
            break;
        if (consumed > bytes.size() || consumed < mb::kMbapSize - 1 + mb::kMinLength)
            std::abort();
        std::vector<uint8_t> out;
        registers.answer(header, pdu, out);
        if (out.size() < mb::kMbapSize + 2 || out.size() > mb::kMaxAduSize ||
            out[0] != static_cast<uint8_t>(header.transaction >> 8) ||
            out[1] != static_cast<uint8_t>(header.transaction) || out[6] != header.unit ||
            static_cast<size_t>(out[4] << 8 | out[5]) != out.size() - (mb::kMbapSize - 1))
            std::abort();
        bytes = bytes.subspan(consumed);
    }
    return 0;
}
