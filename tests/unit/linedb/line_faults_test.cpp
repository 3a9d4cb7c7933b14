// The line database under faults: a value at most once per job, only its holder moves it on,
// a person's release is checked and logged, database names are never mistaken for files nor
// shown with their passwords, the record queue survives crashes, a stopped PC never holds the
// line, a new file opened by several processes at once opens for each, and a command job's
// program runs only as allowed, clean and bounded.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "linedb/line_database.h"
#include "linedb/line_database_location.h"
#include "linedb/line_serial_source.h"
#include "linedb/record_upload.h"
#include "linedb/sql_connection.h"
#include "platform/queue_file.h"
#include "support/postgres_server.h"

namespace koru {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

SerialJob ListJob(const std::string& name) {
    SerialJob job;
    job.name = name;
    job.address = 0x10;
    job.size = 2;
    job.source = SerialSource::List;
    return job;
}

SerialJob CounterJob(const std::string& name) {
    SerialJob job;
    job.name = name;
    job.address = 0x10;
    job.size = 4;
    job.start = 100;
    return job;
}

SerialJob CommandJob(const std::string& name, const std::string& command) {
    SerialJob job = ListJob(name);
    job.source = SerialSource::Command;
    job.command = command;
    return job;
}

// Every form in which a password may be written: shown with it hidden, and a refusal that
// quotes the name (or the client library's words about it) never holds any piece of it.
TEST(DatabaseNames, PasswordsNeverShowInAnyFormTheNameTakes) {
    const struct {
        const char* name;
        const char* shown;
        const char* password;  // as the client library reads it (decoded, unquoted)
    } cases[] = {
        {"postgresql://koru:s3cr3t@db.example/koru", "postgresql://koru:***@db.example/koru",
         "s3cr3t"},
        {"PostgreSQL://koru:s3cr3t@db.example/koru", "PostgreSQL://koru:***@db.example/koru",
         "s3cr3t"},
        // unencoded '?', '@' and '/' in the password, and an encoded '@'
        {"postgresql://koru:s3c?r3t@db.example/koru", "postgresql://koru:***@db.example/koru",
         "s3c?r3t"},
        {"postgresql://koru:s3c@r3t@db.example/koru", "postgresql://koru:***@db.example/koru",
         "s3c@r3t"},
        {"postgresql://koru:s3c/r3t@db.example/koru", "postgresql://koru:***@db.example/koru",
         "s3c/r3t"},
        {"postgresql://koru:s3c%40r3t@db.example/koru", "postgresql://koru:***@db.example/koru",
         "s3c@r3t"},
        // a query setting holding '@' does not move the end of the user information
        {"postgresql://koru:s3cr3t@db/koru?application_name=a@b",
         "postgresql://koru:***@db/koru?application_name=a@b", "s3cr3t"},
        {"postgresql:///koru?host=/run&password=s3cr3t",
         "postgresql:///koru?host=/run&password=***", "s3cr3t"},
        {"postgresql:///koru?sslpassword=s3cr3t&host=/run",
         "postgresql:///koru?sslpassword=***&host=/run", "s3cr3t"},
        {"postgresql:///koru?host=/run&password=s3c%3Fr3t",
         "postgresql:///koru?host=/run&password=***", "s3c?r3t"},
        {"host=db password=s3cr3t dbname=koru", "host=db password=*** dbname=koru", "s3cr3t"},
        {"host=db PASSWORD = s3cr3t dbname=koru", "host=db PASSWORD=*** dbname=koru", "s3cr3t"},
        {"host=db sslpassword=s3cr3t dbname=koru", "host=db sslpassword=*** dbname=koru", "s3cr3t"},
        {"host=db password='s3c r3t' dbname=koru", "host=db password=*** dbname=koru", "s3c r3t"},
        {R"(host=db password='s3c\'r3t x' dbname=koru)", "host=db password=*** dbname=koru",
         "s3c'r3t x"},
        {"mysql://koru:s3cr3t@db/koru", "mysql://koru:***@db/koru", "s3cr3t"},
        {"postgresql:/koru:s3cr3t@db/koru", "postgresql:/koru:***@db/koru", "s3cr3t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RedactedDatabaseName(c.name), c.shown);
        // A message that quotes the name and the password as the library read it.
        const std::string message =
            std::string("cannot reach ") + c.name + ": password \"" + c.password + "\" refused";
        const std::string shown = RedactedDatabaseText(message, c.name);
        EXPECT_EQ(shown.find("s3c"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("r3t"), std::string::npos) << shown;
        EXPECT_NE(shown.find("refused"), std::string::npos) << shown;
    }
    EXPECT_EQ(RedactedDatabaseName("postgresql://koru@db/koru"), "postgresql://koru@db/koru");
    EXPECT_EQ(RedactedDatabaseName("/var/lib/koru/line.sqlite"), "/var/lib/koru/line.sqlite");
}

// What a name means: PostgreSQL in any case of its scheme; any other scheme, or a name that
// starts like a URI, is refused with the reason and never opened (no file, no folder made);
// a plain path is an SQLite file.
TEST(DatabaseNames, OnlyPostgresUrisAndPlainPathsAreDatabases) {
    char pattern[] = "/tmp/koru-names-XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    const struct {
        const char* name;
        bool postgres;
        const char* problem;  // empty: usable
    } cases[] = {
        {"PostgreSQL://koru:pw@/koru?host=/none", true, ""},
        {"POSTGRES://koru@/koru?host=/none", true, ""},
        {"host=/none dbname=koru", true, ""},
        {"MySQL://koru:s3cr3t@db/koru", false, "mysql:// is not a database"},
        {"sqlite://line.sqlite", false, "sqlite:// is not a database"},
        {"postgresql:/koru:s3cr3t@db/koru", false, "not a plain file path"},
        {"file:line.sqlite", false, "not a plain file path"},
        {":memory:", false, "not a plain file path"},
        {"line/", false, "names a folder"},
        {"", false, "empty"},
        {"lines/line.sqlite", false, ""},
        {R"(C:\Users\op\line.sqlite)", false, ""},  // a drive letter, on Windows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsPostgresName(c.name), c.postgres);
        const std::string problem = DatabaseNameProblem(c.name);
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "");
            continue;
        }
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_EQ(problem.find("s3cr3t"), std::string::npos) << problem;
        std::string error;
        EXPECT_FALSE(LineDatabase::Open(c.name, error));
        EXPECT_EQ(error, problem);
    }
    // Nothing was made for the refused names; the plain path is an SQLite file.
    EXPECT_TRUE(fs::is_empty(folder));
    std::string error;
    EXPECT_TRUE(LineDatabase::Open("lines/line.sqlite", error)) << error;
    EXPECT_TRUE(fs::exists(folder / "lines" / "line.sqlite"));
    fs::current_path(before);
    fs::remove_all(folder);
}

TEST(SerialLists, ARepeatedValueIsRefusedWithBothLines) {
    std::string error;
    EXPECT_FALSE(ParseSerialList("# keys\n0102\n0304\n\n01 02\n", 2, error));
    EXPECT_EQ(error, "line 5 repeats the value of line 2: 0102 (a value goes into one chip only)");
    EXPECT_EQ(RepeatedListValue({{1, 2}, {3, 4}, {3, 4}}),
              "list entry 3 repeats entry 2: 0304 (a value goes into one chip only)");
    EXPECT_EQ(RepeatedListValue({{1, 2}, {3, 4}}), "");
}

// The command block carries the loaded bytes of 0003C..0003F: a value there would not be what
// the chip gets, so such a job is refused at definition and at run.
TEST(SerialPlacement, AValueOverTheCommandBlocksImageBytesIsRefused) {
    const struct {
        std::uint32_t address;
        std::size_t size;
        bool refused;
    } cases[] = {{0x38, 4, false}, {0x39, 4, true},  {0x3C, 1, true},
                 {0x3F, 2, true},  {0x40, 2, false}, {0x30, 16, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        SerialJob job = CounterJob("SN");
        job.address = c.address;
        job.size = c.size;
        job.format = CounterFormat::Be;
        const std::string atDefinition = SerialJobProblem(job);
        const std::string atRun = SerialJobPlacementProblem(job, 0, 0x1FFF);
        EXPECT_EQ(atDefinition.find("0003C..0003F") != std::string::npos, c.refused)
            << atDefinition;
        EXPECT_EQ(atRun, atDefinition);
    }
}

class LineFaultsTest : public ::testing::Test {
  protected:
    LineFaultsTest() {
        char pattern[] = "/tmp/koru-faults-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        ::setenv("XDG_STATE_HOME", folder_.c_str(), 1);
    }
    ~LineFaultsTest() override {
        ::unsetenv("XDG_STATE_HOME");
        fs::remove_all(folder_);
    }

    std::shared_ptr<LineDatabase> Open(const std::string& name, const DatabaseLimits& limits = {}) {
        std::string error;
        std::shared_ptr<LineDatabase> database = LineDatabase::Open(name, error, limits);
        EXPECT_TRUE(database) << error;
        return database;
    }

    std::string Sqlite() const { return (folder_ / "line.sqlite").string(); }

    // A script in the test's folder, made executable.
    std::string Script(const std::string& name, const std::string& body) {
        const fs::path path = folder_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    // Only the holder moves a value on; a person's release is refused while data may be in
    // a chip, a record names the value or its holder runs, and --force is logged.
    void HolderRules(const std::string& name) {
        auto database = Open(name);
        ASSERT_TRUE(database);
        std::string error;
        ASSERT_TRUE(database->DefineJob(CounterJob("SN"), {}, error)) << error;
        const SerialJob job = *database->Job("SN", error);
        const SerialHolder a{"pc1", "COM1", 11, "holder-a"}, b{"pc2", "COM2", 22, "holder-b"};
        SerialReservation first, second, third;
        ASSERT_EQ(database->Reserve(job, a, first, error), ReserveResult::Reserved) << error;
        ASSERT_EQ(database->Reserve(job, b, second, error), ReserveResult::Reserved) << error;
        ASSERT_EQ(database->Reserve(job, b, third, error), ReserveResult::Reserved) << error;
        EXPECT_EQ(first.holderId, "holder-a");

        // Another holder's late spend, release or mark changes nothing.
        EXPECT_FALSE(database->Spend("SN", first.index, "holder-b", "success", error));
        EXPECT_NE(error.find("no longer held by this process"), std::string::npos) << error;
        EXPECT_FALSE(database->Release("SN", first.index, "holder-b", error));
        EXPECT_FALSE(database->MarkSending("SN", first.index, "holder-b", error));

        ASSERT_TRUE(database->MarkSending("SN", first.index, "holder-a", error)) << error;
        EXPECT_FALSE(database->MarkSending("SN", first.index, "holder-a", error));  // once
        std::vector<SerialJobStatus> status;
        ASSERT_TRUE(database->Status("SN", status, error)) << error;
        ASSERT_EQ(status[0].reserved.size(), 3u);
        EXPECT_EQ(status[0].reserved[0].state, "sending");

        const SerialHolder person{"pc1", "", 99, ""};
        int asked = 0;
        const auto running = [&asked](const SerialValueRow& row) {
            ++asked;
            return row.pid == "22";
        };
        // sending: data may be in a chip
        EXPECT_EQ(database->ReleaseByPerson("SN", "100", false, person, running, error),
                  ReleaseResult::Refused);
        EXPECT_NE(error.find("data for a chip had started to go out"), std::string::npos) << error;
        // its holder still runs
        EXPECT_EQ(database->ReleaseByPerson("SN", "101", false, person, running, error),
                  ReleaseResult::Refused);
        EXPECT_NE(error.find("still runs"), std::string::npos) << error;
        // a record names it
        ASSERT_TRUE(database->StoreRecord(
            {{"id", "r-102"}, {"host", "pc2"}, {"serial", {{"job", "SN"}, {"value", "102"}}}},
            error));
        ASSERT_TRUE(database->Release("SN", third.index, "holder-b", error)) << error;
        ASSERT_EQ(database->Reserve(job, a, third, error), ReserveResult::Reserved);
        EXPECT_EQ(third.label, "102");
        EXPECT_EQ(database->ReleaseByPerson("SN", "102", false, person, nullptr, error),
                  ReleaseResult::Refused);
        EXPECT_NE(error.find("record r-102"), std::string::npos) << error;
        EXPECT_GE(asked, 2);

        // --force releases it and the log keeps who, when and what it passed over; the late
        // holder then moves nothing.
        ASSERT_EQ(database->ReleaseByPerson("SN", "100", true, person, running, error),
                  ReleaseResult::Released)
            << error;
        EXPECT_FALSE(database->Spend("SN", first.index, "holder-a", "success", error));
        std::vector<SerialReleaseEvent> events;
        ASSERT_TRUE(database->ReleaseEvents("100", events, error)) << error;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(events[0].forced);
        EXPECT_EQ(events[0].stateBefore, "sending");
        EXPECT_EQ(events[0].host, "pc1");
        EXPECT_EQ(events[0].pid, "99");
        EXPECT_NE(events[0].note.find("go out"), std::string::npos) << events[0].note;

        // Spent stays spent, even by force; released is not released twice.
        ASSERT_TRUE(database->Spend("SN", second.index, "holder-b", "chip-failed", error));
        EXPECT_EQ(database->ReleaseByPerson("SN", "101", true, person, nullptr, error),
                  ReleaseResult::Refused);
        EXPECT_NE(error.find("spent"), std::string::npos) << error;
        EXPECT_EQ(database->ReleaseByPerson("SN", "100", true, person, nullptr, error),
                  ReleaseResult::Refused);
        EXPECT_EQ(database->ReleaseByPerson("SN", "999", true, person, nullptr, error),
                  ReleaseResult::Refused);

        // The released value is the next chip's, with a new holder.
        SerialReservation again;
        ASSERT_EQ(database->Reserve(job, b, again, error), ReserveResult::Reserved);
        EXPECT_EQ(again.label, "100");
        EXPECT_EQ(again.holderId, "holder-b");
    }

    fs::path folder_;
};

TEST_F(LineFaultsTest, OnlyTheHolderMovesAValueOnAndAPersonsReleaseIsCheckedOnSqlite) {
    HolderRules(Sqlite());
}

TEST_F(LineFaultsTest, OnlyTheHolderMovesAValueOnAndAPersonsReleaseIsCheckedOnPostgres) {
    test::PostgresServer server;
    if (!server.Start()) {
        GTEST_SKIP() << server.SkipReason();
    }
    HolderRules(server.Uri());
}

// The sites of a gang open a new database file at the same moment: each of them gets it (the
// switch to WAL waits for the others as every write does, never "database is locked").
TEST_F(LineFaultsTest, ProcessesOpeningANewFileTogetherAllGetIt) {
    constexpr int kProcesses = 6;
    constexpr int kFiles = 30;
    constexpr auto kApart = std::chrono::milliseconds(30);  // between the files' moments
    // Every process opens file f at the same moment: the start plus f times kApart.
    const auto start = Clock::now() + std::chrono::milliseconds(200);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int f = 0; f < kFiles; ++f) {
                std::this_thread::sleep_until(start + f * kApart);
                std::string error;
                if (!LineDatabase::Open(
                        (folder_ / ("new-" + std::to_string(f) + ".sqlite")).string(), error)) {
                    std::fprintf(stderr, "file %d: %s\n", f, error.c_str());
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// A database of the first schema is brought to the last at open, its values and records kept; one
// that handed a value out twice already is refused with both, never silently "fixed".
TEST_F(LineFaultsTest, TheFirstSchemaGetsTheUniqueKeyAndADoubledValueIsShown) {
    const auto makeVersion1 = [](const std::string& path, bool doubled) {
        std::string error;
        auto sql = OpenSqlite(path, error);
        ASSERT_TRUE(sql) << error;
        for (const char* statement : {
                 "CREATE TABLE koru_schema (version INTEGER NOT NULL)",
                 "INSERT INTO koru_schema (version) VALUES (1)",
                 "CREATE TABLE serial_jobs (name TEXT PRIMARY KEY, address BIGINT NOT NULL, size "
                 "INTEGER NOT NULL, source TEXT NOT NULL, format TEXT, start_value BIGINT, step "
                 "BIGINT, last_value BIGINT, command TEXT, list_length BIGINT, next_index BIGINT "
                 "NOT NULL)",
                 "CREATE TABLE serial_list (job TEXT NOT NULL, idx BIGINT NOT NULL, value TEXT "
                 "NOT NULL, PRIMARY KEY (job, idx))",
                 "CREATE TABLE serial_values (job TEXT NOT NULL, idx BIGINT NOT NULL, value TEXT, "
                 "label TEXT, state TEXT NOT NULL, host TEXT, port TEXT, pid BIGINT, at TEXT, "
                 "outcome TEXT, PRIMARY KEY (job, idx))",
                 "CREATE TABLE production_records (id TEXT PRIMARY KEY, time TEXT, host TEXT, "
                 "port TEXT, file_sha256 TEXT, passed INTEGER, kind TEXT, serial_job TEXT, "
                 "serial_value TEXT, line TEXT NOT NULL)",
                 "INSERT INTO serial_jobs VALUES ('K', 16, 2, 'list', NULL, NULL, NULL, NULL, "
                 "NULL, 3, 2)",
                 "INSERT INTO serial_list VALUES ('K', 0, '0102'), ('K', 1, '0304'), "
                 "('K', 2, '0506')",
                 "INSERT INTO serial_values VALUES ('K', 0, '0102', '0102', 'spent', 'pc', "
                 "'COM1', 1, 't', 'success')",
                 "INSERT INTO production_records (id, time, passed, line) VALUES ('r1', 't', 1, "
                 "'{\"id\":\"r1\",\"passed\":true}')",
             }) {
            ASSERT_TRUE(sql->Exec(statement, {}, nullptr, error)) << error;
        }
        ASSERT_TRUE(sql->Exec(doubled ? "INSERT INTO serial_values VALUES ('K', 1, '0102', "
                                        "'0102', 'spent', 'pc', 'COM2', 2, 't', 'success')"
                                      : "INSERT INTO serial_values VALUES ('K', 1, '0304', "
                                        "'0304', 'released', 'pc', 'COM2', 2, 't', NULL)",
                              {}, nullptr, error))
            << error;
    };
    const std::string good = (folder_ / "good.sqlite").string();
    makeVersion1(good, false);
    auto database = Open(good);
    ASSERT_TRUE(database);
    std::string error;
    const SerialJob job = *database->Job("K", error);
    SerialReservation value;
    ASSERT_EQ(database->Reserve(job, {"pc", "COM1", 1}, value, error), ReserveResult::Reserved)
        << error;
    EXPECT_EQ(value.label, "0304");  // the released one first, as before
    ASSERT_TRUE(database->MarkSending("K", value.index, value.holderId, error)) << error;
    // The unique key holds for everything written from now on.
    auto sql = OpenSqlite(good, error);
    EXPECT_FALSE(
        sql->Exec("INSERT INTO serial_values (job, idx, value, state) VALUES ('K', 7, "
                  "'0102', 'reserved')",
                  {}, nullptr, error));
    // On to the lots: the records stored before stay, without a lot; a record stored now is
    // found under its lot, and a lot counts from nothing.
    std::vector<std::string> lines;
    ASSERT_TRUE(database->RecordLines(lines, error)) << error;
    EXPECT_EQ(lines.size(), 1u);
    ASSERT_TRUE(database->StoreRecord({{"id", "r2"}, {"passed", true}, {"lot", "L"}}, error))
        << error;
    lines.clear();
    ASSERT_TRUE(database->LotRecordLines("L", lines, error)) << error;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"r2\""), std::string::npos) << lines[0];
    EXPECT_FALSE(database->Lot("L", error));
    EXPECT_TRUE(error.empty()) << error;
    std::vector<SqlRow> version;
    ASSERT_TRUE(sql->Exec("SELECT version FROM koru_schema", {}, &version, error)) << error;
    EXPECT_EQ(version.at(0).at(0), std::to_string(kLineDatabaseVersion));

    const std::string doubled = (folder_ / "doubled.sqlite").string();
    makeVersion1(doubled, true);
    EXPECT_FALSE(LineDatabase::Open(doubled, error));
    EXPECT_NE(error.find("serial job K handed out 0102 twice (values 0 and 1)"), std::string::npos)
        << error;
}

// A list with a value twice is refused at definition; a command program that gives a value the
// job handed out before refuses that chip (before any traffic) and its value goes back; a
// released command value comes back as it was, without the program.
TEST_F(LineFaultsTest, AValueIsHandedOutOncePerJob) {
    auto database = Open(Sqlite());
    ASSERT_TRUE(database);
    std::string error;
    EXPECT_FALSE(database->DefineJob(ListJob("K"), {{1, 2}, {3, 4}, {1, 2}}, error));
    EXPECT_EQ(error, "list entry 3 repeats entry 1: 0102 (a value goes into one chip only)");
    EXPECT_FALSE(database->Job("K", error));

    const std::string calls = (folder_ / "calls").string();
    const std::string same = Script("same.sh", "echo x >> " + calls + "; echo A1B2\n");
    const SerialJob job = CommandJob("C", same);
    ASSERT_TRUE(database->DefineJob(job, {}, error)) << error;
    LineSerialSource source(database, job, {"pc", "COM1", 1}, {same}, nullptr);
    ChipSerialGrant grant = source.Reserve();
    ASSERT_TRUE(grant.granted) << grant.refusal;
    EXPECT_EQ(grant.value.label, "A1B2");
    // No data went out: released, and the next chip gets A1B2 again, as it was.
    source.Finish(grant.value, false, {});
    grant = source.Reserve();
    ASSERT_TRUE(grant.granted) << grant.refusal;
    EXPECT_EQ(grant.value.label, "A1B2");
    EXPECT_EQ(ReadAll(calls), "x\n");  // the program was not asked again
    std::string refusal;
    ASSERT_TRUE(source.StartSending(grant.value, refusal)) << refusal;
    source.Finish(grant.value, true, {});
    // The program gives A1B2 again: that chip is refused, and the value it reserved goes back.
    grant = source.Reserve();
    EXPECT_FALSE(grant.granted);
    EXPECT_NE(grant.refusal.find("the program gave A1B2 again; value 0 of the job is spent"),
              std::string::npos)
        << grant.refusal;
    std::vector<SerialJobStatus> status;
    ASSERT_TRUE(database->Status("C", status, error));
    EXPECT_TRUE(status[0].reserved.empty());
    EXPECT_EQ(status[0].spent, 1);
}

// A command job's program: the whole command line must be allowed here, it sees none of this
// process's environment but PATH, HOME, LANG and its own KORU_ values, a flood of output ends
// it at once, and one past its time is asked to end (SIGTERM) before it is killed.
TEST_F(LineFaultsTest, ACommandJobsProgramRunsOnlyAsAllowedCleanAndBounded) {
    auto database = Open(Sqlite());
    ASSERT_TRUE(database);
    const std::string environment = (folder_ / "environment").string();
    const std::string terminated = (folder_ / "terminated").string();
    const std::string key =
        Script("key.sh",
               "case $1 in\n"
               "  env) env > " +
                   environment +
                   "; echo A1B2 ;;\n"
                   "  flood) while :; do echo 0123456789abcdef0123456789; done ;;\n"
                   "  slow) trap 'echo term > " +
                   terminated +
                   "; exit 1' TERM\n"
                   "        while :; do sleep 0.05; done ;;\n"
                   "esac\n");
    ::setenv("PGPASSWORD", "s3cr3t", 1);
    ::setenv("KORU_DB", "postgresql://koru:s3cr3t@db/koru", 1);
    const std::vector<std::string> allowed{key + " env", key + "   flood", key + " slow"};
    const struct {
        std::string command;
        std::string refusal;  // empty: granted
        std::chrono::milliseconds within;
    } cases[] = {
        {key + " env", "", std::chrono::seconds(5)},
        {key + " env --debug", "is not listed, as it stands", std::chrono::seconds(1)},
        {key, "is not listed, as it stands", std::chrono::seconds(1)},
        {key + " flood", "key.sh printed more than 64 KiB", std::chrono::seconds(3)},
        {key + " slow", "key.sh took more than 0.5 s", std::chrono::seconds(4)},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const SerialJob job = CommandJob("C" + std::to_string(++number), c.command);
        std::string error;
        ASSERT_TRUE(database->DefineJob(job, {}, error)) << error;
        LineSerialSource source(database, job, {"pc", "COM1", 1}, allowed, nullptr,
                                std::chrono::milliseconds(500));
        const auto started = Clock::now();
        const ChipSerialGrant grant = source.Reserve();
        EXPECT_LT(Clock::now() - started, c.within);
        EXPECT_EQ(grant.granted, c.refusal.empty()) << grant.refusal;
        EXPECT_NE(grant.refusal.find(c.refusal), std::string::npos) << grant.refusal;
    }
    ::unsetenv("PGPASSWORD");
    ::unsetenv("KORU_DB");
    const std::string seen = ReadAll(environment);
    EXPECT_EQ(seen.find("s3cr3t"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("XDG_STATE_HOME"), std::string::npos) << seen;
    EXPECT_NE(seen.find("KORU_SERIAL_JOB=C1"), std::string::npos) << seen;
    EXPECT_NE(seen.find("KORU_PORT=COM1"), std::string::npos) << seen;
    EXPECT_NE(seen.find("PATH="), std::string::npos) << seen;
    EXPECT_EQ(ReadAll(terminated), "term\n");
}

// The record queue: a partial last line (a crash mid-append) is cut off into .damaged, said
// once, and the records before and after it reach the database; a drain killed half-way
// loses nothing, and a new file a crash left behind is not taken for the queue.
TEST_F(LineFaultsTest, TheRecordQueueSurvivesCrashes) {
    const std::string queue = UnsentRecordsPath();
    fs::create_directories(fs::path(queue).parent_path());
    std::ofstream(queue) << "{\"id\":\"r1\"}\n{\"id\":\"r2\",\"ho";
    std::string error;
    EXPECT_FALSE(UploadOrQueue(nullptr, {{"id", "r3"}}, error));
    EXPECT_NE(error.find("partial line (14 bytes"), std::string::npos) << error;
    EXPECT_EQ(ReadAll(queue), "{\"id\":\"r1\"}\n{\"id\":\"r3\"}\n");
    EXPECT_EQ(ReadAll(queue + ".damaged"), "{\"id\":\"r2\",\"ho\n");
    error.clear();
    EXPECT_FALSE(UploadOrQueue(nullptr, {{"id", "r4"}}, error));
    EXPECT_EQ(error.find("partial"), std::string::npos) << error;  // said once

    // A drain leaves a partial line where it is; the next append cuts it off.
    std::ofstream(queue, std::ios::app) << "{\"id\":";
    auto database = Open(Sqlite());
    ASSERT_TRUE(database);
    std::size_t sent = 0, left = 0;
    ASSERT_TRUE(UploadQueuedRecords(*database, sent, left, error)) << error;
    EXPECT_EQ(sent, 3u);
    EXPECT_EQ(ReadAll(queue), "{\"id\":");
    error.clear();
    EXPECT_FALSE(UploadOrQueue(nullptr, {{"id", "r5"}}, error));
    EXPECT_NE(error.find("partial line (6 bytes"), std::string::npos) << error;
    EXPECT_EQ(ReadAll(queue), "{\"id\":\"r5\"}\n");
    EXPECT_EQ(ReadAll(queue + ".damaged"), "{\"id\":\"r2\",\"ho\n{\"id\":\n");

    // Killed (as by a power cut) in the middle of a drain: the queue is whole afterwards, and
    // a leftover new file from a rewrite that never finished changes nothing.
    std::ofstream(queue) << "a\nb\nc\n";
    std::ofstream(queue + ".new") << "a\n";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::size_t childSent = 0, childLeft = 0;
        std::string childError;
        DrainQueue(
            queue,
            [](const std::string& line) {
                if (line == "b") {
                    ::kill(::getpid(), SIGKILL);
                }
                return true;
            },
            childSent, childLeft, childError);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadAll(queue), "a\nb\nc\n");
    std::vector<std::string> lines;
    ASSERT_TRUE(DrainQueue(
        queue,
        [&lines](const std::string& line) {
            lines.push_back(line);
            return line != "b";
        },
        sent, left, error))
        << error;
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ReadAll(queue), "b\n");
    EXPECT_FALSE(fs::exists(queue + ".new"));
}

// A PC stopped (SIGSTOP) while it holds a job's row lock: another PC's reservation is served
// once the server ends the silent transaction, never later than the lock time-out, never hangs.
TEST_F(LineFaultsTest, AStoppedPcNeverHoldsTheLineOnPostgres) {
    test::PostgresServer server;
    if (!server.Start()) {
        GTEST_SKIP() << server.SkipReason();
    }
    DatabaseLimits limits;
    limits.idleInTransactionMs = 1000;
    limits.lockMs = 3000;
    {
        auto database = Open(server.Uri(), limits);
        ASSERT_TRUE(database);
        std::string error;
        ASSERT_TRUE(database->DefineJob(CounterJob("SN"), {}, error)) << error;
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        std::string error;
        auto sql = OpenPostgres(server.Uri(), limits, error);
        if (!sql || !sql->Exec("BEGIN", {}, nullptr, error) ||
            !sql->Exec("SELECT next_index FROM serial_jobs WHERE name = 'SN' FOR UPDATE", {},
                       nullptr, error)) {
            ::_exit(1);
        }
        const char locked = 'L';
        (void)::write(ready[1], &locked, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char locked = 0;
    ASSERT_EQ(::read(ready[0], &locked, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(::kill(holder, SIGSTOP), 0);

    auto database = Open(server.Uri(), limits);
    ASSERT_TRUE(database);
    std::string error;
    const SerialJob job = *database->Job("SN", error);
    const auto started = Clock::now();
    SerialReservation value;
    const ReserveResult result = database->Reserve(job, {"pc2", "COM1", 2}, value, error);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    std::printf("a reservation behind a stopped PC took %lld ms (idle limit %d ms, lock %d ms)\n",
                static_cast<long long>(took.count()), limits.idleInTransactionMs, limits.lockMs);
    EXPECT_EQ(result, ReserveResult::Reserved) << error;
    EXPECT_EQ(value.label, "100");
    EXPECT_LT(took.count(), limits.lockMs + 1000);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    // With a lock time-out shorter than the idle one the chip is refused with the reason.
    limits.idleInTransactionMs = 5000;
    limits.lockMs = 500;
    int again[2];
    ASSERT_EQ(::pipe(again), 0);
    const pid_t second = ::fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        std::string childError;
        auto sql = OpenPostgres(server.Uri(), limits, childError);
        if (!sql || !sql->Exec("BEGIN", {}, nullptr, childError) ||
            !sql->Exec("SELECT next_index FROM serial_jobs WHERE name = 'SN' FOR UPDATE", {},
                       nullptr, childError)) {
            ::_exit(1);
        }
        const char mark = 'L';
        (void)::write(again[1], &mark, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(again[1]);
    ASSERT_EQ(::read(again[0], &locked, 1), 1);
    ::close(again[0]);
    ASSERT_EQ(::kill(second, SIGSTOP), 0);
    auto refused = Open(server.Uri(), limits);
    ASSERT_TRUE(refused);
    LineSerialSource source(refused, job, {"pc2", "COM1", 2}, {}, nullptr);
    const auto before = Clock::now();
    const ChipSerialGrant grant = source.Reserve();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
    std::printf("refused after %lld ms: %s\n", static_cast<long long>(waited.count()),
                grant.refusal.c_str());
    EXPECT_FALSE(grant.granted);
    EXPECT_NE(grant.refusal.find("lock timeout"), std::string::npos) << grant.refusal;
    EXPECT_LT(waited.count(), 2000);
    ::kill(second, SIGKILL);
    ::waitpid(second, nullptr, 0);
}

}  // namespace
}  // namespace koru
