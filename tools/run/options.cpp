// quorum-run's command line.
#include "tools/run/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "src/trax/trax.h"
#include "tools/eval/sequence.h"

namespace {

// Turns the command line into a RunCommand, or throws InputError with a message for the user.
// parse_run_command reads the arguments in one pass, then checks the combinations that depend on
// several of them, and after that builds the tracker list, so options may come in any order. The
// list starts with the TraX commands or, without any, the built-in Quorum if the build has it; the
// peers follow. add_peers and known_peers both read peer_names(), so a peer added there is
// accepted and shown in the error text at once.
std::string known_peers()
{
    std::string list;
    for (const std::string& n : peer_names())
        list += (list.empty() ? "" : ",") + n;
    return list;
}

// Appends to peers, so --peer may be repeated. Names are compared in lower case, empty parts are
// skipped (csrt,,KCF gives csrt and kcf), and an unknown name throws. Spaces are not trimmed and
// count as part of the name. Repeats stay in the list until parse_run_command drops them.
void add_peers(const std::string& list, std::vector<std::string>& peers)
{
    std::istringstream in(list);
    for (std::string name; std::getline(in, name, ',');) {
        // tolower needs a value in the range of unsigned char, hence the parameter type; a plain
        // char may be negative.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name.empty())
            continue;
        if (name == "all") {
            peers.insert(peers.end(), peer_names().begin(), peer_names().end());
            continue;
        }
        if (std::find(peer_names().begin(), peer_names().end(), name) == peer_names().end())
            throw InputError("unknown peer '" + name + "' (known: " + known_peers() + ", or all)");
        peers.push_back(name);
    }
}

// A name for files and columns: the program's file name, made unique.
std::string unique_name(std::string name, const std::vector<TrackerChoice>& taken)
{
    auto used = [&](const std::string& n) {
        return std::any_of(taken.begin(), taken.end(), [&](const TrackerChoice& s) { return s.name == n; });
    };
    if (!used(name))
        return name;
    // Counting starts at 2 and ends at the first free name: with tracker and tracker-2 taken, the
    // next is tracker-3. The list is finite, so a free number is found.
    for (int k = 2;; ++k)
        if (!used(name + "-" + std::to_string(k)))
            return name + "-" + std::to_string(k);
}

}  // namespace

// The text repeats names and limits that the code checks elsewhere, such as the peers, the shard
// rule and the conflicts between options, so change both together.
const char* run_usage()
{
    return "usage: quorum-run [options] INPUT...\n"
           "Runs trackers on image sequences or videos, scores them and draws the results.\n"
           "\n"
           "  INPUT          a sequence folder (numbered frames, optional groundtruth.txt)\n"
           "                 or a video file\n"
           "  --box x,y,w,h  the target in the first frame (for a video, or to override\n"
           "                 the ground truth); one INPUT only\n"
           "  --groundtruth FILE  the ground truth of the one INPUT (a video's, or in place\n"
           "                 of a folder's groundtruth.txt), one region per frame\n"
           "  --trax CMD     run the TraX tracker CMD in place of the built-in Quorum\n"
           "                 (may be repeated), e.g. --trax 'build/src/quorum-trax'\n"
           "  --config FILE  configuration file of the built-in Quorum (keys missing from\n"
           "                 it keep their defaults)\n"
           "  --peer LIST    also run OpenCV trackers: csrt,kcf,mil,mosse,medianflow,tld,\n"
           "                 boosting, or all\n"
           "  --reset        supervised protocol: re-initialise five frames after a\n"
           "                 failure (overlap 0) and count the failures\n"
           "  --sre          run from 12 perturbed first boxes (shifts of 10% of the box\n"
           "                 in 8 directions, scalings 0.8, 0.9, 1.1, 1.2) and report the\n"
           "                 AUC's mean and spread over them\n"
           "  --tre          the same from 20 evenly spaced starting frames\n"
           "  --starts LIST  the starts to run: gt, left, right, up, down, up-left,\n"
           "                 up-right, down-left, down-right, x0.8, x0.9, x1.1, x1.2, or\n"
           "                 the sets sre, tre, seven (gt, the 4 shifts, x0.9, x1.1)\n"
           "  -o, --out DIR  output folder (default: results); results already complete\n"
           "                 there for the same settings are kept and not run again\n"
           "  --shard I/N    run only part I of N of the sequences: the sequences sorted\n"
           "                 by name, part I takes the 1st, (N+1)th... from the I-th on;\n"
           "                 merge the parts with quorum-report\n"
           "  -j N           run N sequences in parallel (default 1); every tracker owns\n"
           "                 its random generator, so results are the same as with -j 1\n"
           "  --explain      for Quorum, also write per sequence quorum_explain.csv and\n"
           "                 quorum_timeline.png (its parts' overlaps, HMM state, chosen\n"
           "                 trackers, detections accepted, skipped or rejected), and show\n"
           "                 its parts and HMM state in the overlay video\n"
           "  --no-video     do not write the overlay videos\n"
           "  --quiet        no progress bar, no table; only errors\n"
           "  --help         this text\n";
}

// A later option replaces an earlier one where a single value is stored (--box, --out, -j), while
// --trax, --peer and inputs add up. With --help the checks after the loop are skipped, but the
// remaining arguments are still parsed, so an unknown option throws even then.
RunCommand parse_run_command(int argc, char** argv)
{
    RunCommand cmd;
    std::vector<std::string> peers;
    std::vector<std::string> trax;
    bool boxGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&] { return optionValue(i, argc, argv); };
        if (arg == "--help" || arg == "-h") {
            cmd.help = true;
        } else if (arg == "--box") {
            cmd.box = parse_box(value());
            // Remembered apart from cmd.box, so the checks below ask whether the option was given
            // and not what the box holds.
            boxGiven = true;
        } else if (arg == "--groundtruth") {
            cmd.groundtruth = value();
        } else if (arg == "--config") {
            cmd.config = value();
        } else if (arg == "--trax") {
            trax.push_back(value());
        } else if (arg == "--peer" || arg == "--peers") {
            add_peers(value(), peers);
        } else if (arg == "--reset") {
            cmd.supervised = true;
        } else if (arg == "--sre" || arg == "--tre" || arg == "--starts") {
            if (!cmd.starts.empty())
                throw InputError("choose the starts once: --sre, --tre or --starts LIST");
            // --sre and --tre pass their own names without the dashes, sre and tre, which are also
            // sets that --starts takes.
            cmd.starts = parse_starts(arg == "--starts" ? value() : arg.substr(2));
        } else if (arg == "-o" || arg == "--out") {
            cmd.outputDir = value();
        } else if (arg == "-j" || arg.rfind("-j", 0) == 0) {
            // Both -j 4 and -j4 are read. The whole text must be a number: 4x stops strtol at the
            // x and is refused, as is a number too large for long, which comes back as LONG_MAX
            // and fails the upper limit.
            const std::string n = arg == "-j" ? value() : arg.substr(2);
            char* end = nullptr;
            const long jobs = std::strtol(n.c_str(), &end, 10);
            if (n.empty() || *end != '\0' || jobs < 1 || jobs > 256)
                throw InputError("-j wants a number of jobs from 1 to 256, got '" + n + "'");
            cmd.jobs = static_cast<int>(jobs);
        } else if (arg == "--explain") {
            cmd.explain = true;
        } else if (arg == "--shard") {
            const std::string text = value();
            // Local to this option, hiding the loop's i, which was already used to fetch the
            // value. %n stores how many characters were read, so 2/4x gives 3 of 4 and is refused.
            int i = 0, n = 0, used = 0;
            if (std::sscanf(text.c_str(), "%d/%d%n", &i, &n, &used) != 2 || used != static_cast<int>(text.size()) ||
                n < 1 || i < 1 || i > n)
                throw InputError("--shard wants I/N with 1 <= I <= N (part I of N), got '" + text + "'");
            cmd.shard = i;
            cmd.shards = n;
        } else if (arg == "--no-video") {
            cmd.video = false;
        } else if (arg == "--quiet" || arg == "-q") {
            cmd.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw InputError("unknown option " + arg + " (see --help)");
        } else {
            cmd.inputs.push_back(arg);
        }
    }
    if (cmd.help)
        return cmd;
    if (cmd.inputs.empty())
        throw InputError("no input: give a sequence folder or a video (see --help)");
    if (!cmd.groundtruth.empty() && cmd.inputs.size() != 1)
        throw InputError("--groundtruth applies to one input, but " + std::to_string(cmd.inputs.size()) +
                         " were given");
    if (boxGiven && cmd.inputs.size() != 1)
        throw InputError("--box applies to one input, but " + std::to_string(cmd.inputs.size()) + " were given");

    // A start with segment 0 or more is a TRE start; quorum-run's main makes the same test to ask
    // for a ground truth.
    const bool tre = std::any_of(cmd.starts.begin(), cmd.starts.end(), [](const Start& s) { return s.segment >= 0; });
    if (tre && boxGiven)
        throw InputError("--box gives the first frame's target, but the TRE starts begin on later frames");

    if (!cmd.config.empty()) {
        if (!trax.empty())
            throw InputError("--config sets the built-in Quorum, but --trax replaces it; pass the file to the TraX "
                             "tracker's own command instead");
        std::error_code ec;
        if (!std::filesystem::is_regular_file(cmd.config, ec))
            throw InputError("--config: no such file " + cmd.config);
    }
    if (!trax.empty()) {
        for (const std::string& command : trax) {
            // Split only to find the program's name; the tracker keeps the command as it was
            // typed. Giving build/src/quorum-trax twice yields quorum-trax and quorum-trax-2.
            const std::vector<std::string> words = trax::split_command(command);
            if (words.empty())
                throw InputError("--trax needs a command");
            const std::string name = std::filesystem::path(words[0]).filename().string();
            cmd.trackers.push_back({TrackerChoice::Kind::Trax, unique_name(name, cmd.trackers), command});
        }
    } else if (have_quorum()) {
        cmd.trackers.push_back({TrackerChoice::Kind::Quorum, "quorum", cmd.config});
    } else {
        // Not an error yet: peers may still fill the list, and main then prints a notice.
        cmd.quorumMissing = true;
    }
    for (const std::string& p : peers) {
        // Compares the peer's command and not its name, because unique_name may have changed the
        // name: next to a TraX program called kcf, the peer becomes kcf-2, and a second kcf must
        // still be found.
        const bool again = std::any_of(cmd.trackers.begin(), cmd.trackers.end(), [&](const TrackerChoice& s) {
            return s.kind == TrackerChoice::Kind::Peer && s.command == p;
        });
        if (!again)
            cmd.trackers.push_back({TrackerChoice::Kind::Peer, unique_name(p, cmd.trackers), p});
    }
    if (cmd.trackers.empty())
        throw InputError("this build has no Quorum core (it needs every subsystem), so there is nothing to run: "
                         "give --trax 'CMD' or --peer NAMES");
    return cmd;
}
