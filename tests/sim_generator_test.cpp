// What morvenal-sim sends, apart from where: the codegrams it makes decode
// to the codes it says they carry, the same seed gives the same bytes, and
// the options that name the line hold on this system.

#include <gtest/gtest.h>

#include "reception/Codegram.h"
#include "sim/Simulation.h"

using namespace morvenal;
using namespace morvenal::sim;

namespace {

// Each call builds a fresh Generator, so the result depends only on the options, the seed and the
// replay. One tick may yield several writes, so the size of the result is not the number of ticks,
// and a run that ends early gives fewer ticks than asked for.
std::vector<Write> Ticks(const Options& options, int ticks, std::uint64_t seed, Replay replay = {})
{
    Generator generator(options, std::move(replay), seed);
    std::vector<Write> writes;
    // Ended() is asked before each tick, so a replay that has run out is not asked for another.
    for (int i = 0; i < ticks && !generator.Ended(); ++i) {
        for (Write& w : generator.NextTick())
            writes.push_back(std::move(w));
    }
    return writes;
}

// None of the cases asks for faults, so every write must be whole codegrams of three bytes, and
// each must decode. Two claims of a write are checked against its bytes: the last code it names
// and the number of codegrams it counts.
TEST(SimGenerator, CodegramsCarryTheCodesTheySay)
{
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"sweep", {"--port", "COM6", "--sweep", "6", "--rate", "640"}},
        {"fast sweep", {"--port", "COM6", "--sweep", "600", "--rate", "640"}},
        {"fixed", {"--port", "COM6", "--fixed", "0x1041"}},
        {"random", {"--port", "COM6", "--random"}},
        {"bursts", {"--port", "COM6", "--random", "--burst", "3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Options options = ParseOptions(c.args);
        const std::vector<Write> writes = Ticks(options, 2000, 7);
        ASSERT_FALSE(writes.empty());
        std::uint64_t codegrams = 0;
        for (const Write& w : writes) {
            ASSERT_TRUE(w.lastCode.has_value());
            // The loop below steps by three and takes subspan(at, 3). With 7 bytes its last step
            // would start at 6 and ask for three where one is left, so an uneven write has to stop
            // the test here.
            ASSERT_EQ(w.bytes.size() % 3, 0u);
            // The last codegram of a write is the one the decoder keeps.
            reception::CodegramDecoder decoder;
            for (std::size_t at = 0; at < w.bytes.size(); at += 3)
                ASSERT_TRUE(decoder.DecodeCodegram(reception::ChunkView(w.bytes).subspan(at, 3)));
            // The decoder is new for each write, so this code cannot be left over from an earlier
            // one. Reading *w.lastCode relies on the has_value() assertion above.
            EXPECT_EQ(decoder.AzimuthCode, *w.lastCode);
            codegrams += w.counts.codegrams;
        }
        // Compares the counts with the bytes over the whole run: 9 bytes must have been counted as
        // 3 codegrams. The lambda is called on the spot to give the sum.
        EXPECT_EQ(codegrams * 3, [&] {
            std::uint64_t bytes = 0;
            for (const Write& w : writes)
                bytes += w.bytes.size();
            return bytes;
        }());
    }
}

// Random codes and three kinds of fault are switched on together, so a draw that did not come from
// the seed would show as a difference between two runs.
TEST(SimGenerator, TheSameSeedGivesTheSameBytes)
{
    const Options options = ParseOptions(
        {"--port", "COM6", "--random", "--bad-tags", "0.1", "--split", "0.1", "--noise", "0.1"});
    // Joins the writes into one run of bytes. Only the bytes and their order are compared, not
    // where one write ends and the next begins.
    const auto bytesOf = [](const std::vector<Write>& writes) {
        Bytes all;
        for (const Write& w : writes)
            all.insert(all.end(), w.bytes.begin(), w.bytes.end());
        return all;
    };
    EXPECT_EQ(bytesOf(Ticks(options, 500, 42)), bytesOf(Ticks(options, 500, 42)));
    // Without this, a generator that ignored its seed would pass the line above.
    EXPECT_NE(bytesOf(Ticks(options, 500, 42)), bytesOf(Ticks(options, 500, 43)));
}

TEST(SimGenerator, ReplaySendsEachLineOnceInOrder)
{
    std::vector<std::string> errors;
    // The third line holds six bytes, two codegrams' worth, and must still go out as one write: a
    // line is the unit of replay, not a codegram.
    const Replay replay = ParseReplay("04 05 06 \n7F \nFC FD FE 04 05 06 \n", "log", errors);
    ASSERT_TRUE(errors.empty());
    EXPECT_TRUE(replay.times.empty()) << "a log has no times";
    const Options options = ParseOptions({"--port", "COM6", "--replay", "log", "--rate", "4"});
    Generator generator(options, replay, 1);
    std::vector<Write> writes;
    std::vector<double> due;
    // No limit on ticks here: the loop finishes only because a replay ends after its last line.
    while (!generator.Ended()) {
        // NextDue() is read before NextTick(), since it tells when the coming tick is due; read
        // afterwards, the list would not start at 0.
        due.push_back(generator.NextDue());
        for (Write& w : generator.NextTick())
            writes.push_back(std::move(w));
    }
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].bytes, (Bytes{0x04, 0x05, 0x06}));
    EXPECT_EQ(writes[1].bytes, (Bytes{0x7F}));
    EXPECT_EQ(writes[2].bytes, (Bytes{0xFC, 0xFD, 0xFE, 0x04, 0x05, 0x06}));
    // Four lines a second are 0.25 s apart. These values are exact in binary, so comparing doubles
    // for equality holds.
    EXPECT_EQ(due, (std::vector<double>{0, 0.25, 0.5})) << "at --rate";
}

// A capture plays with its own timing, from its first line; its "#" lines
// (the start, a port switch) send nothing.
TEST(SimGenerator, CaptureReplaysAtItsRecordedTimes)
{
    std::vector<std::string> errors;
    // Times are milliseconds, and the first line's is taken as the start: 12.5, 512.5 and 1512.5
    // become 0, 0.5 and 1.5 seconds. The lines also vary in their endings: a trailing space, a
    // carriage return, or neither.
    const Replay replay = ParseReplay("# Morvenal capture, begun 2026-12-15T18:44:20.123+00:00, port COM5, connected\n"
                                      "12.5\t04 05 06 \n"
                                      "# 500.0 port COM6, connected\n"
                                      "512.5\t7F \r\n"
                                      "1512.5\tFC FD FE\n",
                                      "capture", errors);
    // The message is evaluated only when the assertion fails, so front() is never called on an
    // empty vector.
    ASSERT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(replay.Lines(), 3u);
    EXPECT_EQ(replay.Line(1), (Bytes{0x7F}));
    EXPECT_EQ(replay.Line(2), (Bytes{0xFC, 0xFD, 0xFE}));
    const Options options = ParseOptions({"--port", "COM6", "--replay", "capture", "--rate", "640"});
    Generator generator(options, replay, 1);
    std::vector<double> due;
    while (!generator.Ended()) {
        due.push_back(generator.NextDue());
        // The writes are dropped, as only the due times matter here; the call is needed to move on
        // to the next line.
        generator.NextTick();
    }
    // At --rate 640 the lines would be 1/640 s apart, far from these values, so the two timings
    // cannot be confused.
    EXPECT_EQ(due, (std::vector<double>{0, 0.5, 1.5})) << "the capture's own timing, not --rate";
}

// A log saved or copied from the window "Журнал" with its times replays at
// the times it shows, over midnight too.
TEST(SimGenerator, ALogWithTimesReplaysAtThem)
{
    std::vector<std::string> errors;
    const Replay replay = ParseReplay("23:59:59.500\t04 05 06 \n"
                                      "23:59:59.750\t7F \n"
                                      "00:00:00.250\tFC FD FE \r\n"
                                      "00:00:01.250\t04 05 06\n",
                                      "log", errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(replay.Lines(), 4u);
    EXPECT_EQ(replay.Line(2), (Bytes{0xFC, 0xFD, 0xFE}));
    // From 23:59:59.750 to 00:00:00.250 is half a second forward, giving 0.25 then 0.75, not a
    // step back of almost a day.
    EXPECT_EQ(replay.times, (std::vector<double>{0, 0.25, 0.75, 1.75}));

    // Saved from "Журнал": its first line, its marks and its lines'
    // meanings are for a reader; the same bytes go out at the same times.
    const Replay saved = ParseReplay("# Morvenal log, begun 2027-01-03T23:59:58.000+03:00\n"
                                     "23:59:59.500\t04 05 06 \t0x1041   4161   91.43°  шаг     —\n"
                                     "23:59:59.750\t7F \tкороче 3 байт\n"
                                     "# 23:59:59.800 link lost: COM5: unplugged\n"
                                     "# 00:00:00.200 link back: COM5, away 0.400 s\n"
                                     "00:00:00.250\tFC FD FE \tневерный признак, байты 1, 2, 3\n"
                                     "00:00:01.250\t04 05 06 \t0x1041   4161   91.43°  шаг    +0\n",
                                     "saved", errors);
    // The same vector served the first parse and was found empty, so an error here comes from the
    // saved log.
    ASSERT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(saved.Lines(), replay.Lines());
    for (std::size_t line = 0; line < replay.Lines(); ++line)
        EXPECT_EQ(saved.Line(line), replay.Line(line));
    // The marks at 23:59:59.800 and 00:00:00.200 carry times of their own, yet must add no entry
    // and shift none.
    EXPECT_EQ(saved.times, replay.times);
}

TEST(SimGenerator, ReplayFilesThatCannotBePlayed)
{
    // An error about one line names the file and the line, counted from 1; an error about mixed
    // kinds of line names only the file. A small step back in times of day, such as 12:00:01.000
    // to 12:00:00.999, is refused and not taken for midnight.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"04 05 06 \nnot hex\n", "capture:2: not a line of a Morvenal log or capture: \"not hex\""},
        {"10.0\t04 05 06 \n04 05 06 \n", "capture: lines with times and lines without: a capture or a log, not both"},
        {"10.0\t04 05 06 \n5.0\t04 05 06 \n", "capture:2: the time goes back"},
        {"soon\t04 05 06 \n", "capture:1: not a time (ms, or HH:MM:SS.mmm): \"soon\""},
        {"-1e3\t04 05 06 \n", "capture:1: not a time (ms, or HH:MM:SS.mmm): \"-1e3\""},
        {"12:3:04.000\t04 05 06 \n", "capture:1: not a time (ms, or HH:MM:SS.mmm): \"12:3:04.000\""},
        {"24:00:00.000\t04 05 06 \n", "capture:1: not a time (ms, or HH:MM:SS.mmm): \"24:00:00.000\""},
        {"12:00:01.000\t04 05 06 \n12:00:00.999\t04 05 06 \n", "capture:2: the time goes back"},
        {"10.0\t04 05 06 \n12:00:00.000\t04 05 06 \n",
         "capture: times since a capture began and times of day: a capture or a log, not both"},
        // What the file holds is shown, never obeyed: a tab or a terminal's
        // escape in a bad line is written out as the program's own lines
        // write them.
        {"10.0\t\n", "capture:1: not a line of a Morvenal log or capture: \"10.0\\t\""},
        {"\x1b[2J\x1b]0;title\x07\n",
         "capture:1: not a line of a Morvenal log or capture: \"\\x1b[2J\\x1b]0;title\\x07\""},
        {"\x1b[31m\t04 05 06 \n", "capture:1: not a time (ms, or HH:MM:SS.mmm): \"\\x1b[31m\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> errors;
        const Replay replay = ParseReplay(c.text, "capture", errors);
        // One bad line spoils the whole file: good lines before it are not kept for playing.
        EXPECT_TRUE(replay.Empty());
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors.front(), c.error);
    }
}

// A file of garbage is told in a screenful: the first twenty of its bad
// lines, then how many more.
TEST(SimGenerator, AFileOfGarbageIsToldInAScreenful)
{
    std::string garbage;
    for (int i = 0; i < 100000; ++i)
        garbage += "zz\n";
    std::vector<std::string> errors;
    EXPECT_TRUE(ParseReplay(garbage, "garbage", errors).Empty());
    ASSERT_EQ(errors.size(), 21u);
    EXPECT_EQ(errors[19], "garbage:20: not a line of a Morvenal log or capture: \"zz\"");
    EXPECT_EQ(errors[20], "garbage: 99980 more lines that cannot be played");
}

// An empty replay is not an error in itself. Refused files are empty too, so only the error list
// tells the two apart.
TEST(SimGenerator, AnEmptyLogIsNothingToReplay)
{
    std::vector<std::string> errors;
    EXPECT_TRUE(ParseReplay("", "log", errors).Empty());
    EXPECT_TRUE(ParseReplay("# only a note\n", "log", errors).Empty());
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST(SimStatus, SaysWhatWasSentInPlainWords)
{
    // The code is shown in hexadecimal, then in decimal: 0x1041 is 4161.
    Counts one;
    one.codegrams = 1;
    one.bytes = 3;
    EXPECT_EQ(StatusText(one, 4161),
              "sent 1 codegram, 3 bytes, code 1041 (4161); faults: 0 bad tags, 0 split, "
              "0 dropped, 0 noise");
    // Two codegrams in one byte could not be sent; the numbers are picked so that each word meets
    // the form, singular or plural, that it did not have above. With no last code, that part of
    // the text is left out.
    Counts many;
    many.codegrams = 2;
    many.bytes = 1;
    many.badTags = 1;
    EXPECT_EQ(StatusText(many, std::nullopt),
              "sent 2 codegrams, 1 byte; faults: 1 bad tag, 0 split, 0 dropped, 0 noise");
    EXPECT_EQ(RunTimeText(0.04), "0.0 s");
    EXPECT_EQ(RunTimeText(2.46), "2.5 s");
}

TEST(SimOptions, WhereItSendsHoldsOnThisSystem)
{
    EXPECT_EQ(ParseOptions({"--port", "COM6"}).port, "COM6");
    // A plain if, not a preprocessor one, so both branches must compile on every system.
    if (kHasPseudoTerminals) {
        EXPECT_EQ(ParseOptions({"--pty"}).where, Options::Where::Pty);
    } else {
        try {
            ParseOptions({"--pty"});
            // Reached only when nothing was thrown. An exception of another type passes the catch
            // below, and GoogleTest reports it as a failure.
            ADD_FAILURE() << "--pty taken";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find("only Linux"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
