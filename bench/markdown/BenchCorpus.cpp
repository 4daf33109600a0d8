#include "BenchCorpus.h"

#include <fstream>
#include <sstream>

#if defined(__unix__)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace {

std::string specExamples(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::string out, line;
    const std::string fence(32, '`');
    int state = 0;
    while (std::getline(in, line)) {
        if (state == 0 && line.rfind(fence + " example", 0) == 0) {
            state = 1;
        } else if (state == 1 && line == ".") {
            state = 2;
            out += "\n";
        } else if (state == 2 && line == fence) {
            state = 0;
        } else if (state == 1) {
            for (std::size_t p; (p = line.find("\xE2\x86\x92")) != std::string::npos;)
                line.replace(p, 3, "\t");
            out += line + "\n";
        }
    }
    return out;
}

std::string releaseNotes()
{
    std::ostringstream s;
    for (int v = 1; v <= 40; ++v) {
        s << "## Version 26." << v << " (" << (v % 28 + 1) << ". M\xC3\xA4rz 2026)\n\n"
          << "Diese Version bringt **wichtige Verbesserungen** f\xC3\xBCr den *Abgleich* der Bestellungen, "
          << "eine neue Seite f\xC3\xBCr die [Einstellungen](https://example.com/docs/einstellungen \"Hilfe\") "
          << "und behebt Fehler beim Import von `orders.json`.\n\n"
          << "### Neu\n\n"
          << "- Artikel werden jetzt in **Stapeln zu 500** \xC3\xBC" "bertragen; das spart Zeit.\n"
          << "- Der Lagerabgleich zeigt den Fortschritt an (siehe <https://example.com/lager>).\n"
          << "- Neue Option `--dry-run` f\xC3\xBCr den Testlauf:\n\n"
          << "  ```sh\n  quorix sync --dry-run --shop=demo\n  ```\n\n"
          << "### Behoben\n\n"
          << "1. Umlaute in Artikelnamen (\xC3\xA4, \xC3\xB6, \xC3\xBC, \xC3\x9F) gehen nicht mehr verloren.\n"
          << "2. Ein leerer Warenkorb f\xC3\xBChrt nicht mehr zu einem Absturz &mdash; danke an alle Meldungen!\n"
          << "3. Lange Bestellnummern wie `2026-000123-XYZ` werden vollst\xC3\xA4ndig angezeigt.\n\n"
          << "> **Hinweis:** Bitte sichern Sie vor dem Update Ihre Daten.\n"
          << "> Die Sicherung finden Sie unter *Einstellungen &gt; Sicherung*.\n\n"
          << "| Spalte | Wert |\n|---|---|\n| A | 1 |\n\n"
          << "    Konfiguration: shop.json\n    Eintrag: \"lager\": true\n\n"
          << "Weitere Details im [Handbuch][hb] und in den ![Screenshots](img/neu.png).\n\n"
          << "[hb]: https://example.com/handbuch\n\n---\n\n";
    }
    return s.str();
}

} // namespace

namespace {

std::string repeated(const std::string& unit, std::size_t bytes)
{
    std::string out;
    if (unit.empty())
        return out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes)
        out += unit;
    return out;
}

} // namespace

std::string MakeBenchCorpus(const std::string& specPath, std::size_t bytes)
{
    return repeated(specExamples(specPath) + releaseNotes(), bytes);
}

std::string MakeExamplesCorpus(const std::string& specPath, std::size_t bytes)
{
    return repeated(specExamples(specPath), bytes);
}

BenchRun RunOnFile(const std::string& program, const std::string& inputPath, bool hugePagesOff)
{
#if defined(__linux__)
    // The child inherits the setting (and keeps it across exec); this
    // process takes it back at once.
    if (hugePagesOff)
        prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    struct Restore {
        bool on;
        ~Restore()
        {
            if (on)
                prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
        }
    } restore{hugePagesOff};
#else
    (void)hugePagesOff;
#endif
#if defined(__unix__)
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {};
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    BenchRun r;
    r.seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.peakKiB = static_cast<long>(usage.ru_maxrss);
    return r;
#else
    (void)program;
    (void)inputPath;
    return {};
#endif
}
