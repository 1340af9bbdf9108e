// Our frames and CRC against libmodbus, a Modbus implementation we did not write: the frames
// that it builds as a master must equal ours, and its slave must accept ours and answer with
// frames that our answer check finds sound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <modbus.h>
#include "tests/support/CaseName.h"

#include <functional>
#include <memory>

#include "main/engine/RtuFrame.h"
#include "tests/support/PtyPair.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using test::PtyPair;

using ModbusPtr = std::unique_ptr<modbus_t, void (*)(modbus_t*)>;

// Opens one libmodbus end of the line, as master or slave. The deleter closes the connection
// before it frees the context, also when a test ends early.
ModbusPtr OpenRtu(const std::string& path, int slave) {
    ModbusPtr ctx(modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1), [](modbus_t* m) {
        modbus_close(m);
        modbus_free(m);
    });
    // An ASSERT is not possible in a function that returns a value, so a failure is recorded here
    // and the function runs on.
    EXPECT_NE(ctx, nullptr);
    modbus_set_slave(ctx.get(), slave);
    // Zero seconds and 20000 microseconds: a master call that gets no answer gives up after 20 ms.
    modbus_set_response_timeout(ctx.get(), 0, 20000);
    EXPECT_EQ(modbus_connect(ctx.get()), 0) << modbus_strerror(errno);
    return ctx;
}

// start counts from 1, as in the point tables, so the same request passes start - 1 to libmodbus.
PollRequest Request(int32_t kind, int32_t start, int32_t count, uint32_t slave, uint8_t isWrite,
                    uint16_t value) {
    PollRequest r;
    r.RegisterKind = kind;
    r.StartAddress = start;
    r.Count = count;
    r.ModbusID = slave;
    r.IsWrite = isWrite;
    r.WriteValue = value;
    return r;
}

struct PeerCase {
    const char* what;
    PollRequest request;
    // The same request made through libmodbus's master API (addresses are 0-based there).
    std::function<void(modbus_t*)> master;
};

std::vector<PeerCase> Cases() {
    // The lambdas capture nothing and run after Cases() has returned, so the buffers must be
    // static. libmodbus stores one byte per coil, and 2000 and 125 entries cover the largest reads
    // here, 1960 and 120.
    static uint8_t bits[2000];
    static uint16_t registers[125];
    return {
        {"read coils", Request(0, 20, 37, 17, 0, 0),
         [](modbus_t* m) { modbus_read_bits(m, 19, 37, bits); }},
        {"read 1960 coils", Request(0, 1, 1960, 1, 0, 0),
         [](modbus_t* m) { modbus_read_bits(m, 0, 1960, bits); }},
        {"read discrete inputs", Request(1, 300, 9, 5, 0, 0),
         [](modbus_t* m) { modbus_read_input_bits(m, 299, 9, bits); }},
        {"read holding registers", Request(4, 1, 1, 1, 0, 0),
         [](modbus_t* m) { modbus_read_registers(m, 0, 1, registers); }},
        {"read 120 holding registers", Request(4, 40001, 120, 247, 0, 0),
         [](modbus_t* m) { modbus_read_registers(m, 40000, 120, registers); }},
        {"read input registers", Request(3, 1000, 12, 3, 0, 0),
         [](modbus_t* m) { modbus_read_input_registers(m, 999, 12, registers); }},
        {"write coil on", Request(0, 7, 1, 9, 1, 1),
         [](modbus_t* m) { modbus_write_bit(m, 6, 1); }},
        {"write coil off", Request(0, 7, 1, 9, 1, 0),
         [](modbus_t* m) { modbus_write_bit(m, 6, 0); }},
        {"write register", Request(4, 2, 1, 1, 1, 0xBEEF),
         [](modbus_t* m) { modbus_write_register(m, 1, 0xBEEF); }},
    };
}

class FrameAgainstLibmodbus : public testing::TestWithParam<PeerCase> {};

TEST_P(FrameAgainstLibmodbus, MasterBuildsTheSameFrame) {
    const PeerCase& c = GetParam();
    PtyPair pty;
    // The "slave" in slavePath() is the far end of the pseudo-terminal, not a Modbus role:
    // libmodbus is the master here and the test listens at the other end.
    ModbusPtr master = OpenRtu(pty.slavePath(), static_cast<int>(c.request.ModbusID));
    c.master(master.get());  // times out: nobody answers
    // Reads and single writes alike have 8-byte request frames: slave, function, two 16-bit fields
    // and the CRC.
    const std::vector<uint8_t> sent = pty.readMaster(8, 500ms);
    const TxFrame ours = BuildTxFrame(*TransactionFor(c.request), c.request);
    EXPECT_THAT(sent, testing::ElementsAreArray(ours.bytes)) << c.what;
}

TEST_P(FrameAgainstLibmodbus, SlaveAcceptsOurFrameAndItsAnswerIsSound) {
    const PeerCase& c = GetParam();
    PtyPair pty;
    ModbusPtr slave = OpenRtu(pty.slavePath(), static_cast<int>(c.request.ModbusID));
    // The tables hold 65535 entries of each kind, so the highest register asked for, 40120, is
    // within them and no case ends in an address exception.
    std::unique_ptr<modbus_mapping_t, void (*)(modbus_mapping_t*)> mapping(
        modbus_mapping_new(65535, 65535, 65535, 65535), modbus_mapping_free);
    ASSERT_NE(mapping, nullptr);

    const TxFrame ours = BuildTxFrame(*TransactionFor(c.request), c.request);
    // The frame has to be written before modbus_receive(), which waits for it on this same thread;
    // the terminal buffers it until then.
    pty.writeMaster({ours.bytes.begin(), ours.bytes.end()});
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    const int received = modbus_receive(slave.get(), query);
    // libmodbus checks the CRC while receiving and reports an error if it is wrong, so a length of
    // 8 also confirms our CRC.
    ASSERT_EQ(received, 8) << c.what << ": " << modbus_strerror(errno);
    ASSERT_GT(modbus_reply(slave.get(), query, received, mapping.get()), 0) << c.what;

    // Reads as many bytes as our side expects. For 120 registers libmodbus sends 3 + 240 + 2 =
    // 245, so a wrong ExpectedLength shows in the size check or in the CRC.
    const std::vector<uint8_t> answer =
        pty.readMaster(static_cast<std::size_t>(ours.ExpectedLength), 1000ms);
    ASSERT_EQ(answer.size(), static_cast<std::size_t>(ours.ExpectedLength)) << c.what;
    EXPECT_TRUE(IsSoundAnswer(answer.data(), answer.size())) << c.what;
    // Byte 1 is the function code. An exception answer would have its top bit set and so differ
    // from the request.
    EXPECT_EQ(answer[1], ours.bytes[1]) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Requests, FrameAgainstLibmodbus, testing::ValuesIn(Cases()),
                         test::CaseName());

TEST(ExceptionAgainstLibmodbus, IllegalAddressAnswerIsRecognised) {
    PtyPair pty;
    ModbusPtr slave = OpenRtu(pty.slavePath(), 1);
    // Only the third table, the holding registers, has entries, so reading register 100 must be
    // refused.
    std::unique_ptr<modbus_mapping_t, void (*)(modbus_mapping_t*)> mapping(
        modbus_mapping_new(0, 0, 10, 0), modbus_mapping_free);
    const PollRequest request = Request(4, 100, 1, 1, 0, 0);  // beyond the 10 registers
    const TxFrame ours = BuildTxFrame(Transaction::ReadHoldingRegisters, request);
    pty.writeMaster({ours.bytes.begin(), ours.bytes.end()});
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    const int received = modbus_receive(slave.get(), query);
    ASSERT_EQ(received, 8);
    modbus_reply(slave.get(), query, received, mapping.get());
    // An exception answer has 5 bytes: slave, function, exception code and two of CRC.
    const std::vector<uint8_t> answer = pty.readMaster(5, 1000ms);
    ASSERT_EQ(answer.size(), 5u);
    EXPECT_TRUE(IsExceptionAnswer(answer.data(), answer.size()));
    // The function code 0x03 with its top bit set is 0x83.
    EXPECT_EQ(answer[1], 0x83);
    EXPECT_EQ(answer[2], MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
}

}  // namespace
}  // namespace velkaro
