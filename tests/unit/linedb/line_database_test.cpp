// The line database: serial values encoded as the job says, and allocation that never hands
// one value out twice, under contention between processes, on SQLite and on a real PostgreSQL.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "linedb/line_database.h"
#include "linedb/line_database_location.h"
#include "linedb/line_serial_source.h"
#include "linedb/record_upload.h"
#include "support/postgres_server.h"

namespace koru {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

SerialJob Counter(const std::string& name, CounterFormat format, std::int64_t start,
                  std::int64_t step, std::optional<std::int64_t> last) {
    SerialJob job;
    job.name = name;
    job.address = 0x1F00;
    job.size = format == CounterFormat::Le ? 4 : 2;
    job.format = format;
    job.start = start;
    job.step = step;
    job.last = last;
    return job;
}

SerialJob List(const std::string& name) {
    SerialJob job;
    job.name = name;
    job.address = 0x10;
    job.size = 2;
    job.source = SerialSource::List;
    return job;
}

TEST(SerialValues, CountersEncodeAsTheFormatSaysAndRefuseWhatDoesNotFit) {
    const struct {
        std::int64_t value;
        CounterFormat format;
        std::size_t size;
        std::optional<Bytes> bytes;
    } cases[] = {
        {0x1234, CounterFormat::Le, 2, Bytes{0x34, 0x12}},
        {0x1234, CounterFormat::Be, 3, Bytes{0x00, 0x12, 0x34}},
        {0x10000, CounterFormat::Le, 2, std::nullopt},
        {1234, CounterFormat::Bcd, 3, Bytes{0x00, 0x12, 0x34}},
        {123456, CounterFormat::Bcd, 2, std::nullopt},
        {42, CounterFormat::Ascii, 4, Bytes{'0', '0', '4', '2'}},
        {12345, CounterFormat::Ascii, 4, std::nullopt},
        {0xBEEF, CounterFormat::Hex, 5, Bytes{'0', 'B', 'E', 'E', 'F'}},
        {-1, CounterFormat::Le, 4, std::nullopt},
        {INT64_MAX, CounterFormat::Le, 16,
         Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " " + CounterFormatName(c.format));
        EXPECT_EQ(EncodeCounter(c.value, c.format, c.size), c.bytes);
    }
    std::string error;
    EXPECT_FALSE(ParseSerialList("# keys\n0102\n\n01 0\n", 2, error));
    EXPECT_EQ(error.rfind("line 4:", 0), 0u) << error;
    EXPECT_EQ(ParseSerialList("# keys\n0a0b\r\n0C:0D\n", 2, error),
              (std::vector<Bytes>{{0x0A, 0x0B}, {0x0C, 0x0D}}));

    SerialJob counter = Counter("SN", CounterFormat::Bcd, 9990, 5, 9999);
    EXPECT_EQ(SerialJobProblem(counter), "");
    EXPECT_EQ(CounterValueAt(counter, 1), 9995);
    EXPECT_EQ(CounterValueAt(counter, 2), std::nullopt);  // past the last value
    counter.last = 10000;                                 // does not fit 4 BCD digits
    EXPECT_NE(SerialJobProblem(counter), "");

    EXPECT_EQ(RedactedDatabaseName("postgresql://line:s3cret@db.example/koru"),
              "postgresql://line:***@db.example/koru");
    EXPECT_EQ(RedactedDatabaseName("host=db password='a b' dbname=koru"),
              "host=db password=*** dbname=koru");
    EXPECT_EQ(RedactedDatabaseName("postgresql:///koru?host=/run&password=x"),
              "postgresql:///koru?host=/run&password=***");
    // Passwords a URI should have encoded, and names the client library refuses while quoting
    // them, or the password alone, in its message: the password never shows.
    for (const auto& [name, shown] : {
             std::pair{"postgresql://koru:s3c/r3t@/koru?host=/none",
                       "postgresql://koru:***@/koru?host=/none"},
             {"postgresql://koru:s3c@r3t@/koru?host=/none",
              "postgresql://koru:***@/koru?host=/none"},
             {"postgresql://koru:s3c%zzr3t@/koru?host=/none",
              "postgresql://koru:***@/koru?host=/none"},
             {"postgresql://koru:s3cr3t@[::1]x/koru", "postgresql://koru:***@[::1]x/koru"},
             {"postgresql://koru@/koru?host=/none", "postgresql://koru@/koru?host=/none"},
         }) {
        EXPECT_EQ(RedactedDatabaseName(name), shown);
        std::string error;
        EXPECT_FALSE(LineDatabase::Open(name, error));
        EXPECT_EQ(error.find("s3c"), std::string::npos) << error;
        EXPECT_EQ(error.find("r3t"), std::string::npos) << error;
    }
}

class LineDatabaseTest : public ::testing::Test {
  protected:
    LineDatabaseTest() {
        char pattern[] = "/tmp/koru-linedb-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        ::setenv("XDG_STATE_HOME", folder_.c_str(), 1);
    }
    ~LineDatabaseTest() override {
        ::unsetenv("XDG_STATE_HOME");
        fs::remove_all(folder_);
    }

    std::unique_ptr<LineDatabase> Open(const std::string& name) {
        std::string error;
        auto database = LineDatabase::Open(name, error);
        EXPECT_TRUE(database) << error;
        return database;
    }

    // Processes each take values of a counter job: every tenth goes back (released), the
    // others are spent. No value may go to two processes, and the values handed out leave no
    // gap.
    void Contend(const std::string& name) {
        constexpr int kProcesses = 8;
        constexpr int kValues = 50;
        {
            auto database = Open(name);
            ASSERT_TRUE(database);
            std::string error;
            ASSERT_TRUE(
                database->DefineJob(Counter("SN", CounterFormat::Le, 1000, 1, {}), {}, error))
                << error;
        }  // closed before the fork: no process shares a connection
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                std::string error;
                auto database = LineDatabase::Open(name, error);
                std::ofstream spent(folder_ / ("spent-" + std::to_string(p)));
                const auto job = database ? database->Job("SN", error) : std::nullopt;
                for (int i = 0; job && i < kValues; ++i) {
                    SerialReservation value;
                    if (database->Reserve(*job, {"host", "p" + std::to_string(p), ::getpid()},
                                          value, error) != ReserveResult::Reserved) {
                        ::_exit(1);
                    }
                    const bool back = i % 10 == 9;
                    if (!(back ? database->Release("SN", value.index, value.holderId, error)
                               : database->Spend("SN", value.index, value.holderId, "success",
                                                 error))) {
                        ::_exit(2);
                    }
                    if (!back) {
                        spent << value.label << "\n" << std::flush;
                    }
                }
                ::_exit(job ? 0 : 3);
            }
            children.push_back(pid);
        }
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        std::map<std::int64_t, int> handedOut;
        for (int p = 0; p < kProcesses; ++p) {
            std::ifstream spent(folder_ / ("spent-" + std::to_string(p)));
            std::string label;
            while (std::getline(spent, label)) {
                ++handedOut[std::stoll(label)];
            }
        }
        const std::size_t expectedSpent = kProcesses * (kValues - kValues / 10);
        EXPECT_EQ(handedOut.size(), expectedSpent);
        for (const auto& [value, times] : handedOut) {
            EXPECT_EQ(times, 1) << value << " went to " << times << " processes";
        }
        auto database = Open(name);
        std::vector<SerialJobStatus> status;
        std::string error;
        ASSERT_TRUE(database->Status("SN", status, error)) << error;
        EXPECT_EQ(status[0].spent, static_cast<std::int64_t>(expectedSpent));
        EXPECT_TRUE(status[0].reserved.empty());
        // No gap: the values released at the end come next, lowest first, and then new ones;
        // with them the values spent make one run from the start, none twice.
        const SerialJob job = *database->Job("SN", error);
        std::set<std::int64_t> all;
        for (const auto& entry : handedOut) {
            all.insert(entry.first);
        }
        for (int i = 0; i < 2 * kProcesses; ++i) {
            SerialReservation value;
            ASSERT_EQ(database->Reserve(job, {"host", "check", 1}, value, error),
                      ReserveResult::Reserved)
                << error;
            EXPECT_TRUE(all.insert(std::stoll(value.label)).second) << value.label << " twice";
        }
        EXPECT_EQ(*all.begin(), 1000);
        EXPECT_EQ(*all.rbegin() - *all.begin() + 1, static_cast<std::int64_t>(all.size()));
    }

    // Processes race for the places of one lot until it is complete: every fourth chip fails
    // and gives its place back. The lot ends with exactly its quota of passed chips, nothing
    // held, and exactly one process saw its chip complete it.
    void ContendForALot(const std::string& name) {
        constexpr int kProcesses = 6;
        constexpr std::int64_t kQuota = 20;
        constexpr int kAttempts = 2000;  // a bound, far above what the lot needs
        const LotRun lot{"LOT-1", "BOARD", std::string(64, 'a'), kQuota};
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                std::string error;
                auto database = LineDatabase::Open(name, error);
                std::ofstream passed(folder_ / ("passed-" + std::to_string(p)));
                int chips = 0;
                for (int i = 0; database && i < kAttempts; ++i) {
                    LotPlace place;
                    LotCount count;
                    const LotPlaceResult result =
                        database->TakeLotPlace(lot, {"pc", "p" + std::to_string(p), ::getpid()},
                                               nullptr, place, count, error);
                    if (result == LotPlaceResult::Full) {
                        if (count.Complete()) {
                            ::_exit(0);
                        }
                        ::usleep(1000);  // the last places are under way elsewhere
                        continue;
                    }
                    if (result != LotPlaceResult::Taken || count.passed >= kQuota) {
                        ::_exit(1);
                    }
                    const bool pass = ++chips % 4 != 0;
                    if (!database->FinishLotPlace(lot.name, place, pass, count, error)) {
                        ::_exit(2);
                    }
                    if (pass) {
                        passed << place.place << (count.Complete() ? " completed" : "") << "\n"
                               << std::flush;
                    }
                }
                ::_exit(3);
            }
            children.push_back(pid);
        }
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        std::set<std::string> places;
        int lines = 0, completed = 0;
        for (int p = 0; p < kProcesses; ++p) {
            std::ifstream passed(folder_ / ("passed-" + std::to_string(p)));
            std::string line;
            while (std::getline(passed, line)) {
                ++lines;
                completed += line.find(" completed") != std::string::npos ? 1 : 0;
                places.insert(line.substr(0, line.find(' ')));
            }
        }
        EXPECT_EQ(lines, kQuota);
        EXPECT_EQ(places.size(), static_cast<std::size_t>(kQuota));  // each place passed once
        EXPECT_EQ(completed, 1);
        auto database = Open(name);
        std::string error;
        const std::optional<LotCount> count = database->Lot(lot.name, error);
        ASSERT_TRUE(count) << error;
        EXPECT_EQ(count->passed, kQuota);
        EXPECT_EQ(count->held, 0);

        // A place held by a process of this PC that has ended goes back to the lot; one held
        // on another PC, or by a process still running, stays held.
        const LotRun small{"LOT-2", "BOARD", std::string(64, 'a'), 2};
        LotPlace dead, elsewhere, place;
        LotCount now;
        ASSERT_EQ(database->TakeLotPlace(small, {"pc", "COM1", 4001}, nullptr, dead, now, error),
                  LotPlaceResult::Taken);
        ASSERT_EQ(
            database->TakeLotPlace(small, {"pc2", "COM1", 4002}, nullptr, elsewhere, now, error),
            LotPlaceResult::Taken);
        const auto running = [](long pid) { return pid != 4001 && pid != 4002; };
        EXPECT_EQ(database->TakeLotPlace(small, {"pc3", "COM2", 4003}, running, place, now, error),
                  LotPlaceResult::Full);  // another PC's places are not this PC's to judge
        EXPECT_EQ(now.held, 2);
        ASSERT_EQ(database->TakeLotPlace(small, {"pc", "COM2", 4003}, running, place, now, error),
                  LotPlaceResult::Taken)
            << error;
        EXPECT_FALSE(database->FinishLotPlace(small.name, dead, true, now, error))
            << "the ended holder's place is no longer its own";
        EXPECT_TRUE(database->FinishLotPlace(small.name, elsewhere, true, now, error)) << error;
        EXPECT_TRUE(database->FinishLotPlace(small.name, place, true, now, error)) << error;
        EXPECT_TRUE(now.Complete());
        EXPECT_FALSE(database->FinishLotPlace(small.name, place, true, now, error))
            << "a place is finished once";

        // A lot belongs to the job that began it.
        const LotRun foreign{"LOT-2", "OTHER", std::string(64, 'b'), 5};
        EXPECT_EQ(database->TakeLotPlace(foreign, {"pc", "COM1", 1}, nullptr, place, now, error),
                  LotPlaceResult::Refused);
        EXPECT_NE(error.find("lot LOT-2 belongs to job BOARD (checksum aaaaaaaa)"),
                  std::string::npos)
            << error;
    }

    fs::path folder_;
};

TEST_F(LineDatabaseTest, ALotNeverPassesMoreThanItsQuotaOnSqlite) {
    ContendForALot((folder_ / "line.sqlite").string());
}

TEST_F(LineDatabaseTest, ALotNeverPassesMoreThanItsQuotaOnPostgres) {
    test::PostgresServer server;
    if (!server.Start()) {
        GTEST_SKIP() << server.SkipReason();
    }
    ContendForALot(server.Uri());
}

TEST_F(LineDatabaseTest, EightProcessesNeverShareAValueOnSqlite) {
    Contend((folder_ / "line.sqlite").string());
}

TEST_F(LineDatabaseTest, EightProcessesNeverShareAValueOnPostgres) {
    test::PostgresServer server;
    if (!server.Start()) {
        GTEST_SKIP() << server.SkipReason();
    }
    Contend(server.Uri());
}

TEST_F(LineDatabaseTest, ReleasedValuesComeFirstSpentOnesNeverAndAListEnds) {
    auto database = Open(DefaultLineDatabasePath());
    ASSERT_TRUE(database);
    std::string error;
    ASSERT_TRUE(database->DefineJob(List("K"), {{1, 2}, {3, 4}}, error));
    EXPECT_FALSE(database->DefineJob(List("K"), {{1, 2}}, error));
    const SerialJob job = *database->Job("K", error);
    const SerialHolder holder{"pc", "COM1", 1};
    SerialReservation first, second, again, none;
    ASSERT_EQ(database->Reserve(job, holder, first, error), ReserveResult::Reserved) << error;
    ASSERT_EQ(database->Reserve(job, holder, second, error), ReserveResult::Reserved);
    EXPECT_EQ(first.label, "0102");
    EXPECT_EQ(second.bytes, (Bytes{3, 4}));
    EXPECT_EQ(database->Reserve(job, holder, none, error), ReserveResult::UsedUp);
    // Left reserved (a process that died): only a person gives it back, and only while reserved.
    ASSERT_TRUE(database->Spend("K", second.index, second.holderId, "chip-failed", error));
    EXPECT_EQ(database->ReleaseByPerson("K", "0304", true, holder, nullptr, error),
              ReleaseResult::Refused);
    EXPECT_NE(error.find("spent"), std::string::npos) << error;
    ASSERT_EQ(database->ReleaseByPerson("K", "0102", false, holder, nullptr, error),
              ReleaseResult::Released)
        << error;
    ASSERT_EQ(database->Reserve(job, holder, again, error), ReserveResult::Reserved);
    EXPECT_EQ(again.label, "0102");
    EXPECT_EQ(database->Reserve(job, holder, none, error), ReserveResult::UsedUp);

    // A record stored twice is stored once; one the database cannot take waits in the queue.
    const nlohmann::json record{{"id", "r1"},
                                {"host", "pc"},
                                {"passed", true},
                                {"serial", {{"job", "K"}, {"value", "0304"}}}};
    ASSERT_TRUE(database->StoreRecord(record, error)) << error;
    ASSERT_TRUE(database->StoreRecord(record, error));
    EXPECT_FALSE(UploadOrQueue(nullptr, nlohmann::json{{"id", "r2"}}, error));
    std::size_t sent = 0, left = 0;
    ASSERT_TRUE(UploadQueuedRecords(*database, sent, left, error)) << error;
    EXPECT_EQ(sent, 1u);
    ASSERT_TRUE(UploadQueuedRecords(*database, sent, left, error));
    EXPECT_EQ(sent, 0u);
    std::vector<std::string> lines;
    ASSERT_TRUE(database->RecordLines(lines, error));
    EXPECT_EQ(lines.size(), 2u);
    std::vector<StoredRecord> found;
    std::vector<SerialValueRow> reserved;
    ASSERT_TRUE(database->Find("0304", found, reserved, error));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].serialJob, "K");
}

// Whether process pid still runs (a zombie waiting for its parent does not).
bool Running(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t state = text.rfind(") ");
    return state != std::string::npos && text[state + 2] != 'Z' && text[state + 2] != 'X';
}

// A command job's program: its value comes from standard output only, a failure is told in its
// own words from standard error, and one past its time is ended, with what it started, before
// the chip is refused; the value goes back every time.
TEST_F(LineDatabaseTest, ACommandJobsProgramIsJudgedByItsOutputItsExitAndItsTime) {
    const fs::path script = folder_ / "key.sh";
    const std::string pids = (folder_ / "pids").string();
    std::ofstream(script) << "#!/bin/sh\n"
                             "case $1 in\n"
                             "  warns) echo A1B2; echo 'cache is stale' >&2 ;;\n"
                             "  fails) echo 'key server down' >&2; echo A1B2; exit 5 ;;\n"
                             "  hangs) echo 'asking the key server' >&2\n"
                             "         sleep 5 & echo \"$$ $!\" > " +
                                 pids +
                                 "; wait ;;\n"
                                 "esac\n";
    fs::permissions(script, fs::perms::owner_all);
    auto database = std::shared_ptr<LineDatabase>(Open(DefaultLineDatabasePath()));
    ASSERT_TRUE(database);
    const struct {
        const char* argument;
        std::string refusal;  // empty: the value A1B2 is granted
    } cases[] = {
        {"warns", ""},
        {"fails", "key.sh failed (exit 5): key server down"},
        {"hangs", "key.sh took more than 0.3 s: asking the key server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        SerialJob job = List(std::string("C-") + c.argument);
        job.source = SerialSource::Command;
        job.command = script.string() + " " + c.argument;
        std::string error;
        ASSERT_TRUE(database->DefineJob(job, {}, error)) << error;
        LineSerialSource source(database, job, {"pc", "COM1", 1}, {job.command}, nullptr,
                                std::chrono::milliseconds(300));
        const auto started = std::chrono::steady_clock::now();
        const ChipSerialGrant grant = source.Reserve();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(grant.granted, c.refusal.empty());
        if (c.refusal.empty()) {
            EXPECT_EQ(grant.value.label, "A1B2");
            continue;
        }
        EXPECT_NE(grant.refusal.find(c.refusal), std::string::npos) << grant.refusal;
        std::vector<SerialJobStatus> status;
        ASSERT_TRUE(database->Status(job.name, status, error)) << error;
        EXPECT_TRUE(status[0].reserved.empty());  // released: the next chip tries again
        if (std::string(c.argument) == "hangs") {
            EXPECT_LT(took, std::chrono::seconds(4));  // well before the program's own end
            std::ifstream file(pids);
            std::string shell, sleeper;
            ASSERT_TRUE(file >> shell >> sleeper);
            EXPECT_FALSE(Running(shell));
            EXPECT_FALSE(Running(sleeper));
        }
    }
}

}  // namespace
}  // namespace koru
