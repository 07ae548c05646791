/*
 * main.cpp - vqx-sim, the playback simulator: plays test signals or WAV files through wave
 * subdevices of the driver on the virtual mixer for a given simulated time, and writes what the
 * mixer received (WAV per stereo slot), a USBPcap capture of the isochronous transfers and a
 * summary.
 */
#include "pcap.h"
#include "scenario.h"
#include "wavfile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef VQXSIM_ARCH
// A build for the other architecture has to define this itself: main compares it with --arch and
// starts the other program when they differ, so an x86 build left at "x64" would start itself
// again and again on --arch x86. It must stay a string literal, since the usage text joins it to
// its neighbours.
#define VQXSIM_ARCH "x64"
#endif

namespace
{

const char kUsage[] =
    "Usage: vqx-sim [options]\n"
    "Plays audio through the VQX-7100 driver's wave subdevices on the simulated machine and\n"
    "reports what the virtual mixer received. Runs far faster than real time.\n"
    "\n"
    "Decks (one or more; the 16-bit subdevices Wave1-Wave3 and the 24-bit ones Wave4-Wave6\n"
    "cannot play at the same time):\n"
    "  --deck NAME[,rate=HZ][,signal=SIGNAL]\n"
    "        NAME is Wave1 ... Wave6. HZ is 44100 or 48000 (Wave1-3), 48000 (Wave4-6);\n"
    "        default 48000, or the file's rate. SIGNAL is counter (default: every frame\n"
    "        carries its own number, so the comparison is exact), sine[:HZ] (default 440),\n"
    "        or a WAV file: 16-bit stereo at 44100 or 48000 Hz for Wave1-3, 24- or 32-bit\n"
    "        stereo at 48000 Hz for Wave4-6.\n"
    "\n"
    "Run:\n"
    "  --seconds S           simulated time to play (default 10)\n"
    "  --lead                the driver as on systems before Windows Vista (WDM 6.0 off)\n"
    "  --direct              the driver as on Windows Vista and later (default)\n"
    "  --arch x86|x64        the driver build to run (default " VQXSIM_ARCH ")\n"
    "  --starve hold|silence what the port does while a client is late: hold its write\n"
    "                        cursor, so late audio lands where it belongs (default), or write\n"
    "                        silence once the play position reaches the cursor\n"
    "\n"
    "Client (the application or audio engine feeding each deck):\n"
    "  --period MS           period of the client's deliveries (default 10)\n"
    "  --queue N             periods the client keeps queued (default 2)\n"
    "  --jitter MS           random delay of up to MS added to each wake-up (default 0)\n"
    "  --late K:MS           period K is delivered MS late (repeatable)\n"
    "  --missing K           period K is never delivered (repeatable)\n"
    "  --seed N              seed of the jitter (default 1)\n"
    "\n"
    "Faults:\n"
    "  --surprise-removal S  the mixer is pulled out at S seconds\n"
    "  --power-cycle S       D3 at S seconds, D0 again 100 ms later\n"
    "  --fail-transfer N     the N-th isochronous transfer (from 0) completes with an error\n"
    "\n"
    "Output:\n"
    "  --wav-out DIR         what the mixer received in each deck's stereo slot, as DIR/slotN.wav\n"
    "  --pcap FILE           every isochronous transfer and its completion, USBPcap (link type 249)\n"
    "  --quiet               no progress display\n"
    "  --help                this text\n"
    "\n"
    "Every deck's frames are checked against the repeat/drop rule: a transfer of U frames carries\n"
    "the next N client frames (N = the deck's frames per transfer period), repeated or dropped\n"
    "evenly. With a client on time (no --late, --missing or --jitter, --queue 2 or more) and no\n"
    "fault, every frame must be exact (lead mode skips its lead once at the start).\n"
    "\n"
    "Exit status: 0 when every deck played as it should, 1 when the driver or a deck failed or a\n"
    "deck that should be exact is not, 2 for bad usage (nothing is run or written).\n";

// Ends the process with status 2 and never returns, so callers need no error path of their own:
// after a failed check the code below can rely on the checked value.
[[noreturn]] void Usage(const std::string& problem)
{
    fprintf(stderr, "vqx-sim: %s\nTry 'vqx-sim --help'.\n", problem.c_str());
    exit(2);
}

// Accepts the text only if strtod consumes the whole of it. "12x" stops at the x and fails; "1e3"
// passes as 1000.
bool ParseNumber(const std::string& text, double* value)
{
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // reject a good number.
    errno = 0;
    *value = strtod(text.c_str(), &end);
    // The test for empty text is needed: strtod then converts nothing and leaves end at the
    // terminator, which would look like a complete parse.
    return !text.empty() && errno == 0 && end && *end == '\0';
}

// Longest run the simulator takes: a day of simulated time.
constexpr double kMaxSeconds = 86400;

// Takes the raw argv pointer, which is null when the option came last; that case ends in the same
// message as a bad number. The caller steps over the value itself.
double NumberArg(const std::string& option, const char* text, double minimum)
{
    double value = 0;
    // strtod also reads "inf" and "nan". A NaN is neither below the minimum nor above the maximum,
    // so only isfinite keeps it out.
    if (!text || !ParseNumber(text, &value) || !std::isfinite(value) || value < minimum || value > kMaxSeconds)
    {
        Usage(option + " needs a number of seconds" + (minimum > 0 ? " above 0" : " of 0 or more") +
              " and at most 86400");
    }
    return value;
}

// Reads through a double, so "1e3" is a valid count, while 2.5 fails because it comes back from
// the integer as 2. Whole numbers are exact up to 2^53; larger ones may be rounded to a neighbour.
uint64_t CountArg(const std::string& option, const std::string& text)
{
    double value = 0;
    if (!ParseNumber(text, &value) || value < 0 || value != static_cast<double>(static_cast<uint64_t>(value)))
    {
        Usage(option + " needs a whole number, not '" + text + "'");
    }
    return static_cast<uint64_t>(value);
}

// One --deck as typed, before it is checked: main resolves the name, the rate and the signal once
// all options have been read.
struct DeckArgument
{
    std::string name;
    // 0 means no rate was given; main then uses 48000, or the file's rate for a WAV file.
    unsigned rate = 0;
    std::string signal = "counter";
};

// Splits at commas, the first part being the name whatever it holds.
// "Wave1,rate=44100,signal=sine:1000" gives name Wave1, rate 44100 and signal "sine:1000". The
// settings may come in either order, and a repeated one overrides the earlier.
DeckArgument ParseDeck(const std::string& text)
{
    DeckArgument argument;
    size_t start = 0;
    bool first = true;
    // The bound includes the size so that an empty last part is still looked at: "Wave1," has size
    // 6 and start becomes 6, which yields an empty part and is refused as an unknown setting.
    while (start <= text.size())
    {
        size_t comma = text.find(',', start);
        std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (first)
        {
            argument.name = part;
            first = false;
        }
        else if (part.rfind("rate=", 0) == 0)
        {
            argument.rate = static_cast<unsigned>(CountArg("--deck rate", part.substr(5)));
        }
        else if (part.rfind("signal=", 0) == 0)
        {
            argument.signal = part.substr(7);
        }
        else
        {
            Usage("--deck: unknown setting '" + part + "'");
        }
        if (comma == std::string::npos)
        {
            break;
        }
        start = comma + 1;
    }
    return argument;
}

// Runs the other build of the simulator with the same arguments: vqx-sim is the x64 build,
// vqx-sim-x86 the x86 one, side by side.
[[noreturn]] void RunOtherArch(const std::string& arch, char** argv)
{
    std::string self = argv[0];
    size_t slash = self.rfind('/');
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    std::string other = dir + (arch == "x86" ? "/vqx-sim-x86" : "/vqx-sim");
    // On success execv replaces this process, so the lines after it run only on failure. The
    // arguments go over unchanged, --arch included, and the other build parses them again from the
    // start.
    execv(other.c_str(), argv);
    fprintf(stderr, "vqx-sim: cannot run the %s build (%s): %s\n", arch.c_str(), other.c_str(), strerror(errno));
    exit(1);
}

// The directory part of a path ("." for a bare name).
std::string DirectoryOf(const std::string& path)
{
    // "out/run.pcap" gives "out", "run.pcap" gives "." and "/run.pcap" gives "/", which would be
    // an empty string without the case for a slash at 0.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Whether a file can be made at `path` (nothing is created): its directory exists and may be
// written to, and the path is not a directory.
bool CanWriteFile(const std::string& path, std::string* problem)
{
    struct stat st;
    // A failing stat is no error here, since the file normally does not exist yet. Only an
    // existing directory at the path is refused at this point.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    {
        *problem = path + " is a directory";
        return false;
    }
    const std::string dir = DirectoryOf(path);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    {
        *problem = "no directory " + dir + " for " + path;
        return false;
    }
    if (access(dir.c_str(), W_OK) != 0)
    {
        *problem = "cannot write in " + dir + ": " + strerror(errno);
        return false;
    }
    return true;
}

// Whether the WAV directory exists and may be written to, or can be made.
bool CanWriteDirectory(const std::string& path, std::string* problem)
{
    struct stat st;
    // An existing path is judged on its own; its parent matters only when the directory still has
    // to be made.
    if (stat(path.c_str(), &st) == 0)
    {
        if (!S_ISDIR(st.st_mode))
        {
            *problem = path + " is not a directory";
            return false;
        }
        if (access(path.c_str(), W_OK) != 0)
        {
            *problem = "cannot write in " + path + ": " + strerror(errno);
            return false;
        }
        return true;
    }
    // main creates a single level with mkdir, so the parent must already exist and be writable:
    // for "a/b", "a" has to be there.
    std::string parent = DirectoryOf(path);
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(parent.c_str(), W_OK) != 0)
    {
        *problem = "cannot create " + path;
        return false;
    }
    return true;
}

}  // namespace

// Runs in stages whose order matters: read all options, hand over to the other build if asked,
// resolve the decks, check the output paths, create the WAV directory, run the scenario and
// report. Whatever fails before the run returns 2 or ends in Usage; from the run on, failures turn
// the status into 1.
int main(int argc, char** argv)
{
    vqxsim::ScenarioOptions options;
    hostkm::ClientOptions client;
    std::vector<DeckArgument> deckArguments;
    std::string wavOut, pcapPath, arch = VQXSIM_ARCH;
    bool quiet = false;

    for (int i = 1; i < argc; i++)
    {
        const std::string option = argv[i];
        // Only a look ahead, null for the last argument. The value counts as used once i moves
        // past it, either in take() or by the explicit i++ after NumberArg.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Returns the option's value and advances the loop's i, captured by reference, so that the
        // value is not read as an option next. It does not look at the text: in "--deck --quiet"
        // the second word becomes the deck's text.
        auto take = [&]() {
            if (!value)
            {
                Usage(option + " needs a value");
            }
            i++;
            return std::string(value);
        };
        if (option == "--help" || option == "-h")
        {
            fputs(kUsage, stdout);
            return 0;
        }
        else if (option == "--deck") deckArguments.push_back(ParseDeck(take()));
        else if (option == "--seconds") { options.seconds = NumberArg(option, value, 0.001); i++; }
        else if (option == "--lead") options.leadMode = true;
        else if (option == "--direct") options.leadMode = false;
        else if (option == "--arch")
        {
            arch = take();
            if (arch != "x86" && arch != "x64")
            {
                Usage("--arch is x86 or x64");
            }
        }
        else if (option == "--starve")
        {
            std::string policy = take();
            if (policy == "hold") options.starvation = hostkm::Starvation::Hold;
            else if (policy == "silence") options.starvation = hostkm::Starvation::Silence;
            else Usage("--starve is hold or silence");
        }
        else if (option == "--period") client.periodMs = static_cast<ULONG>(CountArg(option, take()));
        else if (option == "--queue") client.queuePeriods = static_cast<ULONG>(CountArg(option, take()));
        else if (option == "--jitter") client.jitterMs = static_cast<ULONG>(CountArg(option, take()));
        else if (option == "--seed") client.seed = static_cast<uint32_t>(CountArg(option, take()));
        else if (option == "--late")
        {
            std::string argument = take();
            size_t colon = argument.find(':');
            if (colon == std::string::npos)
            {
                Usage("--late is PERIOD:MS");
            }
            // "3:25" stores 25 ms for period 3. Both halves go through CountArg, so an empty one,
            // as in "3:", is refused.
            client.latePeriods[CountArg(option, argument.substr(0, colon))] =
                static_cast<ULONG>(CountArg(option, argument.substr(colon + 1)));
        }
        else if (option == "--missing") client.missingPeriods.insert(CountArg(option, take()));
        else if (option == "--surprise-removal") { options.faults.surpriseRemovalAt = NumberArg(option, value, 0); i++; }
        else if (option == "--power-cycle") { options.faults.powerCycleAt = NumberArg(option, value, 0); i++; }
        else if (option == "--fail-transfer") options.faults.failTransfer = static_cast<int64_t>(CountArg(option, take()));
        else if (option == "--wav-out") wavOut = take();
        else if (option == "--pcap") pcapPath = take();
        else if (option == "--quiet") quiet = true;
        else Usage("unknown option '" + option + "'");
    }
    // Checked after the loop because either option may appear anywhere, and the defaults have to
    // pass as well.
    if (client.periodMs == 0 || client.queuePeriods == 0)
    {
        Usage("--period and --queue must be at least 1");
    }
    // Comes before the decks are resolved, so WAV files are read and output directories made only
    // by the build that plays them.
    if (arch != VQXSIM_ARCH)
    {
        RunOtherArch(arch, argv);
    }
    if (deckArguments.empty())
    {
        Usage("no --deck given");
    }

    // The decks, their signals and rates.
    bool any16 = false, any24 = false;
    // Works from the finished option set: the client settings are common to all decks and copied
    // into each, so it does not matter whether --period stands before or after --deck.
    for (const DeckArgument& argument : deckArguments)
    {
        vqxsim::DeckOptions deck;
        // Copied character by character because the subdevice name may have another character type
        // than the argument.
        deck.subdevice.assign(argument.name.begin(), argument.name.end());
        unsigned slot = 0, index = 0, bits = 0;
        // Besides refusing unknown names this yields the bit depth, which decides below which
        // files and rates the deck accepts. The slot and index are not used here.
        if (!vqxsim::DescribeSubdevice(deck.subdevice, &slot, &index, &bits))
        {
            Usage("--deck: '" + argument.name + "' is not one of Wave1 ... Wave6");
        }
        (bits == 24 ? any24 : any16) = true;
        // options.decks holds only the decks accepted so far, so each pair is compared once, when
        // the later of the two comes up.
        for (const vqxsim::DeckOptions& other : options.decks)
        {
            if (other.subdevice == deck.subdevice)
            {
                Usage("--deck " + argument.name + " is given twice");
            }
        }
        deck.client = client;
        deck.label = argument.name;
        // A provisional rate: a WAV file replaces it below, and the rate checks for the bit depth
        // come after that.
        deck.sampleRate = argument.rate ? argument.rate : 48000;
        if (argument.signal == "counter")
        {
            // the scenario's own counter signal
        }
        else if (argument.signal.rfind("sine", 0) == 0)
        {
            double hertz = 440;
            // Plain "sine" has size 4 and keeps 440; "sine:1000" is parsed from position 5;
            // "sine:" leaves empty text, which ParseNumber refuses. Any signal that starts with
            // "sine" lands here, so a file called sine.wav has to be given with a path, as in
            // ./sine.wav.
            if (argument.signal.size() > 4 && (argument.signal[4] != ':' || !ParseNumber(argument.signal.substr(5), &hertz) || hertz <= 0))
            {
                Usage("--deck: the signal is sine or sine:HZ");
            }
            deck.signal = vqxsim::MakeSineSignal(bits, hertz, deck.sampleRate);
        }
        else
        {
            vqxsim::WavData wav;
            std::string error;
            if (!vqxsim::ReadWav(argument.signal, bits, &wav, &error))
            {
                fprintf(stderr, "vqx-sim: %s\n", error.c_str());
                return 2;
            }
            // Tested against what this deck's subdevice plays, as a message naming the file's
            // format helps more than the general rate errors further down. The channel count must
            // be 2 in both cases.
            const bool fits = bits == 16 ? (wav.bitsPerSample == 16 && wav.channels == 2 &&
                                            (wav.sampleRate == 44100 || wav.sampleRate == 48000))
                                         : ((wav.bitsPerSample == 24 || wav.bitsPerSample == 32) &&
                                            wav.channels == 2 && wav.sampleRate == 48000);
            if (!fits)
            {
                fprintf(stderr, "vqx-sim: %s: %s plays %s; the file is %u-bit, %u channel(s), %u Hz\n",
                        argument.signal.c_str(), argument.name.c_str(),
                        bits == 16 ? "16-bit stereo at 44100 or 48000 Hz" : "24- or 32-bit stereo at 48000 Hz",
                        wav.bitsPerSample, wav.channels, wav.sampleRate);
                return 2;
            }
            // An explicit rate may only confirm the file's own. With rate=48000 and a 44100 Hz
            // file the run is refused; nothing is resampled.
            if (argument.rate && argument.rate != wav.sampleRate)
            {
                Usage("--deck: rate=" + std::to_string(argument.rate) + " differs from the file's " +
                      std::to_string(wav.sampleRate) + " Hz");
            }
            deck.sampleRate = wav.sampleRate;
            deck.signal = vqxsim::MakeBufferSignal(std::move(wav.frames));
        }
        // Covers counter and sine decks, whose rate comes straight from the command line; file
        // decks have already passed the same limits.
        if (bits == 24 && deck.sampleRate != 48000)
        {
            Usage("--deck: " + argument.name + " plays at 48000 Hz only");
        }
        if (bits == 16 && deck.sampleRate != 44100 && deck.sampleRate != 48000)
        {
            Usage("--deck: " + argument.name + " plays at 44100 or 48000 Hz");
        }
        options.decks.push_back(deck);
    }
    // Can only be decided after the loop, when the depth of every deck is known.
    if (any16 && any24)
    {
        Usage("the 16-bit (Wave1-3) and 24-bit (Wave4-6) subdevices cannot play at the same time");
    }
    // The outputs can be written: checked before anything runs, and nothing is made before all
    // of them are known to be good (the capture may go into the WAV directory about to be made).
    std::string problem;
    // This only tests the path; the directory is made further down, after the capture path has
    // passed too, so a refused --pcap leaves no empty directory behind.
    if (!wavOut.empty() && !CanWriteDirectory(wavOut, &problem))
    {
        fprintf(stderr, "vqx-sim: --wav-out: %s\n", problem.c_str());
        return 2;
    }
    // Makes the name comparable with what DirectoryOf returns, which has no trailing slash. The
    // size test keeps "/" itself from becoming empty.
    while (wavOut.size() > 1 && wavOut.back() == '/')
    {
        wavOut.pop_back();
    }
    struct stat st;
    // With --wav-out out --pcap out/run.pcap and no "out" yet, CanWriteFile would refuse the
    // capture for want of a directory. This case skips it, as CanWriteDirectory has already
    // vouched for the place. The comparison is by spelling, so both options must name the
    // directory the same way.
    const bool pcapInNewWavDir = !wavOut.empty() && DirectoryOf(pcapPath) == wavOut && stat(wavOut.c_str(), &st) != 0;
    if (!pcapPath.empty() && !pcapInNewWavDir && !CanWriteFile(pcapPath, &problem))
    {
        fprintf(stderr, "vqx-sim: --pcap: %s\n", problem.c_str());
        return 2;
    }
    // stat is asked again so that an existing directory is left alone; mkdir on it would fail.
    if (!wavOut.empty() && stat(wavOut.c_str(), &st) != 0 && mkdir(wavOut.c_str(), 0777) != 0)
    {
        fprintf(stderr, "vqx-sim: cannot create %s: %s\n", wavOut.c_str(), strerror(errno));
        return 2;
    }
    options.wavOutDir = wavOut;
    options.pcapPath = pcapPath;

    // The display redraws one line with a carriage return, which suits a terminal only; redirected
    // output and runs under 2 seconds go without it.
    const bool showProgress = !quiet && isatty(STDERR_FILENO) && options.seconds >= 2;
    // Captures showProgress and options by reference, so both must outlive the run; as locals of
    // main they do.
    options.progress = [&](double seconds) {
        if (showProgress)
        {
            fprintf(stderr, "\rvqx-sim: %.0f of %.0f simulated seconds", seconds, options.seconds);
            fflush(stderr);
        }
    };
    vqxsim::ScenarioResult result = vqxsim::RunScenario(options);
    // The progress line ends without a newline, so the summary would otherwise continue on it.
    if (showProgress)
    {
        fputs("\n", stderr);
    }

    // Starts from the driver's start status and is only ever raised to 1 below, so a later success
    // cannot hide an earlier failure.
    int status = NT_SUCCESS(result.startStatus) ? 0 : 1;
    for (const vqxsim::DeckResult& deck : result.decks)
    {
        // An inexact deck counts as a failure only where exactness was expected; a deck run with
        // deliberately late periods, say, may differ and still leave the status at 0.
        if (!NT_SUCCESS(deck.openStatus) || (deck.expectExact && !vqxsim::IsExact(deck)))
        {
            status = 1;
        }
    }
    printf("vqx-sim (%s driver, %s mode), %.3f simulated seconds\n", VQXSIM_ARCH,
           options.leadMode ? "lead" : "direct", options.seconds);
    fputs(vqxsim::FormatSummary(result).c_str(), stdout);

    // Reported after the summary, so a failed output file does not cost the user the results of
    // the run.
    if (!result.outputError.empty())
    {
        fprintf(stderr, "vqx-sim: %s\n", result.outputError.c_str());
        status = 1;
    }
    for (const std::string& path : result.wavFiles)
    {
        printf("wrote %s\n", path.c_str());
    }
    if (!pcapPath.empty())
    {
        printf("wrote %s (%llu transfers)\n", pcapPath.c_str(), static_cast<unsigned long long>(result.pcapTransfers));
    }
    return status;
}
