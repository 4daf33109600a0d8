// Measures `run` of a small request against the real engine and, in the same
// run, a bare HTTP GET of the same request to the same server; prints both
// medians, the cost `run` adds to each request, and their ratio. Target:
// run <= 1.5 x the bare GET on a new connection (the client opens one per
// request); `run` waits for no fixed tick after the reply.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <curl/curl.h>
#include <vector>

#include "../../tests/common/ProgramCopy.h"
#include "app/OS.h"
#include "engine/PythonEngineV2.h"

namespace {

size_t sink(char*, size_t size, size_t n, void* out)
{
    static_cast<std::string*>(out)->append(size * n, ' ');
    return size * n;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, atoi(argv[1])) : 300;

    // The engine runs from a copy of the program folder: its pid file and
    // logs stay out of the build's.
    QTemporaryDir folder;
    const QString failed =
        programcopy::copyProgramFolder(QStringLiteral(QUORIX_PROGRAM_DIR), folder.path(), {"python", "python3-32bit"});
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "cannot copy %s of %s\n", qPrintable(failed), QUORIX_PROGRAM_DIR);
        return 1;
    }
    OS::setAppResourcesPathForTesting(folder.path());

    PythonEngineV2 engine;
    engine.usePYC = true;
    engine.socketTimeout = 30;
    QElapsedTimer started;
    started.start();
    engine.start(QStringLiteral("embedded://python3-32bit"), QStringLiteral("python/main.py"),
                 QStringLiteral("127.0.0.1"), 0, 0, false);
    if (engine.error) {
        std::fprintf(stderr, "engine did not start: %s (program folder %s)\n", qPrintable(engine.errorString),
                     qPrintable(OS::app_resources_path()));
        return 1;
    }

    const double startMs = started.nsecsElapsed() / 1e6;

    // The bare GET sends exactly the document `run` sends.
    PythonEngineV2::Json doc = {{"key", "bench"}, {"_protocolVersion", 1}, {"_function", "_get_stored_result"},
                                {"_token", engine.token.toStdString()},
                                {"_ipcAddress", engine.ipcSocket->localAddress().toString().toStdString()},
                                {"_ipcPort", engine.ipcSocket->localPort()}};
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(engine.port) +
                           "/_python-engine-v2-api/?data=" +
                           QUrl::toPercentEncoding(QByteArray::fromStdString(doc.dump()));
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &sink);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);

    // Blocks of requests of one kind, alternating, so that each side runs
    // under the same conditions (and never right after the other side's
    // request on its own connection); the first block of each is warm-up.
    // The same GET on a new connection each time, as the client sends it.
    CURL* fresh = curl_easy_duphandle(curl);
    curl_easy_setopt(fresh, CURLOPT_FORBID_REUSE, 1L);

    std::vector<double> runMs, getMs, freshMs;
    const int block = 20;
    QElapsedTimer t;
    // One block of bare GETs on the handle, their times kept in `times` when
    // given; false when one fails.
    auto getBlock = [&](CURL* handle, std::vector<double>* times) {
        for (int i = 0; i < block; ++i) {
            body.clear();
            t.start();
            const CURLcode rc = curl_easy_perform(handle);
            const double g = t.nsecsElapsed() / 1e6;
            if (rc != CURLE_OK) {
                std::fprintf(stderr, "bare GET failed: %s\n", curl_easy_strerror(rc));
                return false;
            }
            if (times) times->push_back(g);
        }
        return true;
    };
    for (int done = -block; done < rounds; done += block) {
        for (int i = 0; i < block; ++i) {
            PythonEngineV2::Json params = {{"key", "bench"}};
            t.start();
            engine.run(QStringLiteral("_get_stored_result"), params);
            const double r = t.nsecsElapsed() / 1e6;
            if (engine.error) {
                std::fprintf(stderr, "request failed: %s\n", qPrintable(engine.errorString));
                return 1;
            }
            if (done >= 0) runMs.push_back(r);
        }
        if (!getBlock(curl, done >= 0 ? &getMs : nullptr)) return 1;
        if (!getBlock(fresh, done >= 0 ? &freshMs : nullptr)) return 1;
    }
    curl_easy_cleanup(curl);
    curl_easy_cleanup(fresh);
    engine.stop();

    const double tick = 1000.0 / 60.0;
    const double run = median(runMs), get = median(getMs), freshGet = median(freshMs);
    const double budget = 1.5 * freshGet;
    std::printf("rounds:                 %d\n", rounds);
    std::printf("engine start:           %.1f ms (until its pid file exists)\n", startMs);
    std::printf("run() median:           %.3f ms\n", run);
    std::printf("bare GET median:        %.3f ms (kept-alive connection)\n", get);
    std::printf("bare GET, new conn.:    %.3f ms\n", freshGet);
    std::printf("per-request cost:       %.3f ms over the bare GET on a new connection (one frame: %.3f ms)\n",
                run - freshGet, tick);
    std::printf("ratio run / GET:        %.2f (new connection %.2f)\n", run / get, run / freshGet);
    std::printf("budget 1.5 x GET (new conn.): %.3f ms -> %s\n", budget, run <= budget ? "met" : "MISSED");
    return 0;
}
