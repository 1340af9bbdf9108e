// Our frames and CRC against libmodbus, a Modbus implementation we did not write: the frames
// that it builds as a master must equal ours, and its slave must accept ours and answer with
// frames that our answer check finds sound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <modbus.h>
#include "tests/support/CaseName.h"

#include <functional>
#include <memory>

#include "engine/RtuFrame.h"
#include "tests/support/LibmodbusMaster.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Requests.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using test::PtyPair;

// One request in both forms. Ours counts addresses from 1, so coil 20 in the request is 19 in the
// libmodbus call; a shift by one in the frame builder would show as a differing address byte.
struct PeerCase {
    const char* what;
    PollRequest request;
    // The same request made through libmodbus's master API (addresses are 0-based there).
    std::function<void(modbus_t*)> master;
};

std::vector<PeerCase> Cases() {
    // Static, because the lambdas run long after this function has returned and, having no
    // captures, can reach only static storage. The sizes are the Modbus limits for a single read,
    // 2000 bits and 125 registers; libmodbus stores each bit in a byte of its own.
    static uint8_t bits[2000];
    static uint16_t registers[125];
    return {
        {"read coils", test::ReadRequest(0, 20, 37, 17),
         [](modbus_t* m) { modbus_read_bits(m, 19, 37, bits); }},
        {"read 1960 coils", test::ReadRequest(0, 1, 1960, 1),
         [](modbus_t* m) { modbus_read_bits(m, 0, 1960, bits); }},
        {"read discrete inputs", test::ReadRequest(1, 300, 9, 5),
         [](modbus_t* m) { modbus_read_input_bits(m, 299, 9, bits); }},
        {"read holding registers", test::ReadRequest(4, 1, 1, 1),
         [](modbus_t* m) { modbus_read_registers(m, 0, 1, registers); }},
        {"read 120 holding registers", test::ReadRequest(4, 40001, 120, 247),
         [](modbus_t* m) { modbus_read_registers(m, 40000, 120, registers); }},
        {"read input registers", test::ReadRequest(3, 1000, 12, 3),
         [](modbus_t* m) { modbus_read_input_registers(m, 999, 12, registers); }},
        {"write coil on", test::WriteRequest(0, 7, 1, 9),
         [](modbus_t* m) { modbus_write_bit(m, 6, 1); }},
        {"write coil off", test::WriteRequest(0, 7, 0, 9),
         [](modbus_t* m) { modbus_write_bit(m, 6, 0); }},
        {"write register", test::WriteRequest(4, 2, 0xBEEF, 1),
         [](modbus_t* m) { modbus_write_register(m, 1, 0xBEEF); }},
    };
}

class FrameAgainstLibmodbus : public testing::TestWithParam<PeerCase> {};

// No second thread is needed: libmodbus writes its request into the slave end, gives up after 20
// ms, and the bytes then wait at the master end to be read.
TEST_P(FrameAgainstLibmodbus, MasterBuildsTheSameFrame) {
    const PeerCase& c = GetParam();
    PtyPair pty;
    test::ModbusPtr master =
        test::OpenLibmodbusMaster(pty.slavePath(), static_cast<int>(c.request.ModbusID), 20ms);
    c.master(master.get());  // times out: nobody answers
    // Each of these requests is 8 bytes long: slave, function, two bytes of address, two of count
    // or value, and two of CRC.
    const std::vector<uint8_t> sent = pty.readMaster(8, 500ms);
    const TxFrame ours = BuildTxFrame(*TransactionFor(c.request), c.request);
    EXPECT_THAT(sent, testing::ElementsAreArray(ours.bytes)) << c.what;
}

TEST_P(FrameAgainstLibmodbus, SlaveAcceptsOurFrameAndItsAnswerIsSound) {
    const PeerCase& c = GetParam();
    PtyPair pty;
    // The same kind of context serves as a slave here, since modbus_receive and modbus_reply take
    // that side. Its unit number must be the request's, or libmodbus would ignore the frame.
    test::ModbusPtr slave =
        test::OpenLibmodbusMaster(pty.slavePath(), static_cast<int>(c.request.ModbusID), 20ms);
    // The tables are large enough for the highest request, 120 registers from 0-based address
    // 40000, so no case is turned down with an exception. The deleter releases them when the test
    // ends early too.
    std::unique_ptr<modbus_mapping_t, void (*)(modbus_mapping_t*)> mapping(
        modbus_mapping_new(65535, 65535, 65535, 65535), modbus_mapping_free);
    ASSERT_NE(mapping, nullptr);

    const TxFrame ours = BuildTxFrame(*TransactionFor(c.request), c.request);
    pty.writeMaster({ours.bytes.begin(), ours.bytes.end()});
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    const int received = modbus_receive(slave.get(), query);
    // libmodbus checks the CRC and the slave number before it returns a length, so 8 means that
    // our frame was accepted whole.
    ASSERT_EQ(received, 8) << c.what << ": " << modbus_strerror(errno);
    ASSERT_GT(modbus_reply(slave.get(), query, received, mapping.get()), 0) << c.what;

    // The length we predict is put to the test as well. For 37 coils the answer carries 5 data
    // bytes, and slave, function, byte count and CRC add 5 more, which makes 10.
    const std::vector<uint8_t> answer =
        pty.readMaster(static_cast<std::size_t>(ours.ExpectedLength), 1000ms);
    ASSERT_EQ(answer.size(), static_cast<std::size_t>(ours.ExpectedLength)) << c.what;
    EXPECT_TRUE(IsSoundAnswer(answer.data(), answer.size())) << c.what;
    // An exception would come back with the top bit of the function code set, so an equal byte
    // means a normal answer.
    EXPECT_EQ(answer[1], ours.bytes[1]) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Requests, FrameAgainstLibmodbus, testing::ValuesIn(Cases()),
                         test::CaseName());

TEST(ExceptionAgainstLibmodbus, IllegalAddressAnswerIsRecognised) {
    PtyPair pty;
    test::ModbusPtr slave = test::OpenLibmodbusMaster(pty.slavePath(), 1, 20ms);
    // Only 10 holding registers exist, 0-based 0 to 9, while the request for register 100 asks for
    // 99; libmodbus must refuse it.
    std::unique_ptr<modbus_mapping_t, void (*)(modbus_mapping_t*)> mapping(
        modbus_mapping_new(0, 0, 10, 0), modbus_mapping_free);
    const PollRequest request = test::ReadRequest(4, 100, 1, 1);  // beyond the 10 registers
    const TxFrame ours = BuildTxFrame(Transaction::ReadHoldingRegisters, request);
    pty.writeMaster({ours.bytes.begin(), ours.bytes.end()});
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    const int received = modbus_receive(slave.get(), query);
    ASSERT_EQ(received, 8);
    modbus_reply(slave.get(), query, received, mapping.get());
    // An exception answer is always 5 bytes: slave, function, exception code and CRC. The function
    // byte is 0x03 with its top bit set, hence 0x83.
    const std::vector<uint8_t> answer = pty.readMaster(5, 1000ms);
    ASSERT_EQ(answer.size(), 5u);
    EXPECT_TRUE(IsExceptionAnswer(answer.data(), answer.size()));
    EXPECT_EQ(answer[1], 0x83);
    EXPECT_EQ(answer[2], MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
}

}  // namespace
}  // namespace velkaro
