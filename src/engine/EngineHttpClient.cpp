/*
 * Performs blocking HTTP GETs through one libcurl handle per client, created in the constructor
 * and freed in the destructor, after a process-wide library setup that runs once. Each get() sets
 * every option again on that handle, streams the body into the caller's buffer through a write
 * callback, and on failure empties the body and returns libcurl's error text.
 */
#include "engine/EngineHttpClient.h"

#include <curl/curl.h>
#include <mutex>

namespace {
size_t collect(char* data, size_t size, size_t n, void* user)
{
    static_cast<QByteArray*>(user)->append(data, static_cast<qsizetype>(size * n));
    // Returning the full byte count tells libcurl that everything was taken; a smaller count would
    // make it abort the transfer.
    return size * n;
}

void globalInit()
{
    static std::once_flag once;
    // call_once runs the setup a single time, even when clients are built on several threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}

EngineHttpClient::EngineHttpClient()
{
    globalInit();
    m_curl = curl_easy_init();
}

EngineHttpClient::~EngineHttpClient()
{
    if (m_curl) curl_easy_cleanup(m_curl);
}

bool EngineHttpClient::get(const QByteArray& url, qint64 timeoutSeconds, QByteArray& body,
                           QString& errorText)
{
    body.clear();
    errorText.clear();
    if (!m_curl) {
        errorText = QStringLiteral("HTTP client unavailable");
        return false;
    }
    // Zeroed so that err[0] stays 0 when libcurl writes no detail; the generic text for rc is then
    // used instead.
    char err[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(m_curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(m_curl, CURLOPT_FORBID_REUSE, 1L);
    // libcurl reads 0 as no limit, so a negative value such as -5 becomes 0.
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, timeoutSeconds > 0 ? static_cast<long>(timeoutSeconds) : 0L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, validateCertificate ? 1L : 0L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, validateCertificate ? 2L : 0L);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, err);
    const CURLcode rc = curl_easy_perform(m_curl);
    // err lives on this stack frame, so the handle must stop pointing at it before the function
    // returns.
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK) {
        errorText = QString::fromUtf8(err[0] ? err : curl_easy_strerror(rc));
        // Part of the body may have arrived before the failure.
        body.clear();
        return false;
    }
    return true;
}
