/*
 * Turns a request record into a libcurl easy handle, runs it on one shared multi handle and
 * reports headers, body and outcome through the record's callbacks. http_start_request loads the
 * library when needed, fills in the options and links the record into the active list, or into the
 * deferred list while libcurl is running callbacks. http_tick ends cancelled requests, advances
 * the transfers, takes in the deferred ones and passes completed ones to finish, which frees the
 * transfer's resources before calling on_done. The function table, the handles and both lists are
 * shared static state without locks, so all calls belong on one thread. http_unload_curl undoes
 * everything, including a load that stopped halfway.
 */
#include "net/http_client.h"

// The form API is deprecated upstream but still the one this client uses.
#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>
#include <string.h>

#include <initializer_list>

#include "host/cvar.h"
#include "host/file_utils.h"
#include "host/log.h"
#include "host/metadata.h"
#include "host/sys_utils.h"
#include "host/text_utils.h"
#include "net/http_redact.h"

#define SUB "HTTP"

http_done_callback http_drop_callback = NULL;

// The 21 entry points, in the order they are looked up.
static struct {
    CURL *(*easy_init)(void);
    void (*easy_cleanup)(CURL *);
    CURLcode (*easy_setopt)(CURL *, CURLoption, ...);
    CURLcode (*global_init)(long);
    void (*global_cleanup)(void);
    CURLM *(*multi_init)(void);
    CURLMcode (*multi_cleanup)(CURLM *);
    CURLMcode (*multi_perform)(CURLM *, int *);
    CURLMsg *(*multi_info_read)(CURLM *, int *);
    CURLMcode (*multi_add_handle)(CURLM *, CURL *);
    CURLMcode (*multi_remove_handle)(CURLM *, CURL *);
    CURLSH *(*share_init)(void);
    CURLSHcode (*share_setopt)(CURLSH *, CURLSHoption, ...);
    CURLSHcode (*share_cleanup)(CURLSH *);
    curl_version_info_data *(*version_info)(CURLversion);
    const char *(*easy_strerror)(CURLcode);
    CURLcode (*easy_getinfo)(CURL *, CURLINFO, ...);
    void (*slist_free_all)(struct curl_slist *);
    struct curl_slist *(*slist_append)(struct curl_slist *, const char *);
    CURLFORMcode (*formadd)(struct curl_httppost **, struct curl_httppost **, ...);
    void (*formfree)(struct curl_httppost *);
} curl;

// Pairs an exported name with the byte offset of its pointer in curl, so load_curl can fill the
// table in one loop. A new entry point needs both a field above and a row here; with the field
// alone the pointer stays NULL and calling it crashes.
static const struct {
    const char *name;
    size_t offset;
} curl_symbols[] = {
#define CURL_SYMBOL(field) {"curl_" #field, offsetof(decltype(curl), field)}
    CURL_SYMBOL(easy_init),       CURL_SYMBOL(easy_cleanup),       CURL_SYMBOL(easy_setopt),
    CURL_SYMBOL(global_init),     CURL_SYMBOL(global_cleanup),     CURL_SYMBOL(multi_init),
    CURL_SYMBOL(multi_cleanup),   CURL_SYMBOL(multi_perform),      CURL_SYMBOL(multi_info_read),
    CURL_SYMBOL(multi_add_handle), CURL_SYMBOL(multi_remove_handle), CURL_SYMBOL(share_init),
    CURL_SYMBOL(share_setopt),    CURL_SYMBOL(share_cleanup),      {"curl_version_info", offsetof(decltype(curl), version_info)},
    CURL_SYMBOL(easy_strerror),   CURL_SYMBOL(easy_getinfo),       CURL_SYMBOL(slist_free_all),
    CURL_SYMBOL(slist_append),    CURL_SYMBOL(formadd),            CURL_SYMBOL(formfree),
#undef CURL_SYMBOL
};

static void *curl_library = NULL;
// Set as the last step of load_curl, so nonzero means that the function table, multi, share and
// user_agent are all ready. http_start_request and http_tick test this flag alone.
static int curl_loaded = 0;
// Kept apart from curl_loaded so that an unload after a partial load calls global_cleanup only if
// global_init succeeded.
static int curl_global_done = 0;
static CURLM *multi = NULL;
static CURLSH *share = NULL;
static char *user_agent = NULL;
// Head of the list, linked through next_active, of requests handed to the multi handle. A record
// must leave it before on_done runs, since that callback frees the record.
static HttpClientRequest *active = NULL;
// Started from a Ruby callback while libcurl runs its transfers: added to
// the multi handle once it returns (it refuses to be called back into).
static HttpClientRequest *deferred = NULL;
// Nonzero just while http_tick is inside multi_perform, the time in which http_start_request has
// to queue on deferred instead of adding to multi.
static int in_perform = 0;

static Uint32 connect_timeout_ms = 30000;
static Uint32 low_speed_limit = 1;
static Uint32 low_speed_time = 30;
static Uint32 max_redirects = 20;
// 64 * 1024 * 1024 = 67108864 bytes. The other limits are read when a request starts; this one is
// also read again for each body chunk, so a change reaches transfers already running.
static Uint32 max_response_bytes = 64 * 1024 * 1024;

// Doubles as a marker: finish compares abort_reason with this array's address to tell a
// cancellation from a failure. Assign this array itself; a copy with the same text would be logged
// as a failure.
static const char cancelled_reason[] = "Cancelled: the request's :cancel was set";
static_assert(sizeof(((HttpClientRequest *)0)->failure) >= CURL_ERROR_SIZE, "libcurl's error buffer size");

int http_register_cvars(void)
{
    // Stops at the first registration that fails and then returns 0. The defaults passed here
    // repeat the initial values of the variables above, so the two have to be changed together.
    return cvar_register_uint("http.connect_timeout_ms", "Milliseconds an HTTP request may take to connect",
                              &connect_timeout_ms, 30000) &&
           cvar_register_uint("http.low_speed_limit",
                              "Bytes per second below which an HTTP transfer counts as stalled", &low_speed_limit, 1) &&
           cvar_register_uint("http.low_speed_time", "Seconds an HTTP transfer may stay stalled before it fails",
                              &low_speed_time, 30) &&
           cvar_register_uint("http.max_redirects", "Most redirects an HTTP request follows", &max_redirects, 20) &&
           cvar_register_uint("http.max_response_bytes", "Largest HTTP response body accepted; larger ones fail",
                               &max_response_bytes, 64 * 1024 * 1024);
}

// --- loading ---

void http_unload_curl(void)
{
    // Works from any stage of loading, because each resource is tested before it is released.
    // Requests go first: their easy handles use the share and multi handles, and releasing them
    // needs the function table, which is gone once the library is unloaded.
    for (HttpClientRequest **list : {&active, &deferred}) {
        while (*list) {
            // The record is taken off the list before the drop callback, which may free it, so
            // next_active can't be read afterwards.
            HttpClientRequest *req = *list;
            *list = req->next_active;
            if (req->easy) {
                // Deferred requests have an easy handle too, but it was not yet added to multi, so
                // there is nothing to remove.
                if (list == &active && multi) {
                    curl.multi_remove_handle(multi, req->easy);
                }
                curl.easy_cleanup(req->easy);
            }
            if (req->header_list) {
                curl.slist_free_all((struct curl_slist *)req->header_list);
            }
            if (req->form) {
                curl.formfree((struct curl_httppost *)req->form);
            }
            if (req->upload_file) {
                PHYSFS_close(req->upload_file);
            }
            SDL_free(req->body_copy);
            if (http_drop_callback) {
                http_drop_callback(req);
            }
        }
    }
    if (share) {
        curl.share_cleanup(share);
        share = NULL;
    }
    if (multi) {
        curl.multi_cleanup(multi);
        multi = NULL;
    }
    if (curl_global_done) {
        curl.global_cleanup();
        curl_global_done = 0;
    }
    if (curl_library) {
        SDL_UnloadObject(curl_library);
        curl_library = NULL;
    }
    // The pointers lead into the library just unloaded. Clearing them leaves no stale addresses
    // behind, and a later request can load everything afresh.
    SDL_zero(curl);
    SDL_free(user_agent);
    user_agent = NULL;
    curl_loaded = 0;
}

void http_quit(void)
{
    http_unload_curl();
}

static const char *library_name(void)
{
    // Overridable so a machine without libcurl can be tried out.
    const char *name = SDL_getenv("TARNWICK_LIBCURL");
    // A variable that is set but empty counts as unset.
    return name && *name ? name : "libcurl.so.4";
}

// Returns 1 with everything ready, or 0 after undoing the steps already taken through
// http_unload_curl. curl_loaded then stays 0, so the next request tries the whole load again.
static int load_curl(void)
{
    const char *name = library_name();
    curl_library = SDL_LoadObject(name);
    if (!curl_library) {
        log_error(SUB, "Loading library '%s' failed: %s", name, SDL_GetError());
        return 0;
    }
    for (const auto &sym : curl_symbols) {
        void *fn = SDL_LoadFunction(curl_library, sym.name);
        if (!fn) {
            log_error(SUB, "Failed to load libcurl symbol '%s', giving up.", sym.name);
            http_unload_curl();
            return 0;
        }
        // Copies the bits of the pointer into its field, since SDL returns a plain void * and the
        // fields all have different function types. sym.offset counts bytes, hence the cast of the
        // table to char *.
        memcpy((char *)&curl + sym.offset, &fn, sizeof(fn));
    }
    const char *platform = SDL_GetPlatform();
    // A missing metadata field leaves its place in the string empty and does not stop the load;
    // running out of memory does.
    user_agent = sprintf_alloc("Tarnwick-%s-%s/%s (%s)", g_game_metadata.devid ? g_game_metadata.devid : "",
                               g_game_metadata.gameid ? g_game_metadata.gameid : "",
                               g_game_metadata.version ? g_game_metadata.version : "", platform ? platform : "");
    if (!user_agent) {
        log_error(SUB, "Out of memory!");
        http_unload_curl();
        return 0;
    }
    log_debug(SUB, "User agent: '%s'", user_agent);
    const CURLcode rc = curl.global_init(CURL_GLOBAL_ALL);
    if (rc != CURLE_OK) {
        log_error(SUB, "Failed to initialize libcurl at all! (%d)", (int)rc);
        http_unload_curl();
        return 0;
    }
    curl_global_done = 1;
    multi = curl.multi_init();
    if (!multi) {
        log_error(SUB, "Failed to initialize libcurl multi handle!");
        http_unload_curl();
        return 0;
    }
    share = curl.share_init();
    if (!share) {
        log_error(SUB, "Failed to initialize libcurl share handle!");
        http_unload_curl();
        return 0;
    }
    // The easy handles share cookies, DNS results and TLS sessions, so a later request can reuse
    // what an earlier one learned. No lock functions are set on the share, which is valid only
    // while one thread uses it.
    curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    const curl_version_info_data *info = curl.version_info(CURLVERSION_NOW);
    log_debug(SUB, "Compiled against libcurl %s", LIBCURL_VERSION);
    log_debug(SUB, "Linked against libcurl %s", info && info->version ? info->version : "(unknown)");
    curl_loaded = 1;
    return 1;
}

// --- logging ---

// A copy of text with its secrets replaced, for one log line (SDL_free).
static char *redacted(const char *text, size_t length)
{
    // The fallback copy can itself come out NULL when memory is short, so callers test the result
    // before printing it.
    char *safe = http_redact(text, length);
    return safe ? safe : SDL_strdup("(out of memory)");
}

// --- libcurl callbacks ---

static int is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Called by libcurl with one header line at a time, not NUL-terminated. It trims and splits a
// private copy and lends the two parts to on_header through the record. Returning anything but the
// full size makes libcurl abort the transfer, which is how a 0 from on_header or a failed
// allocation ends it.
static size_t http_header_cb(char *buffer, size_t size, size_t nitems, void *userdata)
{
    HttpClientRequest *req = (HttpClientRequest *)userdata;
    const size_t total = size * nitems;
    // The status is looked up while none is stored yet, so on_header can already see it. finish
    // reads it again when the transfer succeeds.
    if (req->response_code == 0) {
        long code = 0;
        curl.easy_getinfo((CURL *)req->easy, CURLINFO_RESPONSE_CODE, &code);
        req->response_code = (Sint32)code;
        log_spam(SUB, "[%p] Set http response code to %d", (void *)req, (int)req->response_code);
    }
    size_t begin = 0, end = total;
    while (begin < end && is_blank(buffer[begin])) {
        begin++;
    }
    while (end > begin && is_blank(buffer[end - 1])) {
        end--;
    }
    // The empty line that closes a header block is accepted without a callback; returning 0 here
    // would abort the transfer.
    if (begin == end) {
        return total;
    }
    char *line = (char *)SDL_malloc(end - begin + 1);
    if (!line) {
        log_error(SUB, "Out of memory!");
        return 0;
    }
    const size_t len = end - begin;
    memcpy(line, buffer + begin, len);
    line[len] = '\0';
    // The search starts at the second character, so a leading colon stays part of the name.
    // "Content-Type: text/html" gives the name "Content-Type" and the value "text/html"; a status
    // line such as "HTTP/1.1 200 OK" has no colon and becomes a name with an empty value.
    char *colon = len > 1 ? (char *)memchr(line + 1, ':', len - 1) : NULL;
    // Points at the terminating NUL, which makes the value an empty string when no colon is found.
    char *value = line + len;
    if (colon) {
        char *name_end = colon;
        while (name_end > line && is_blank(name_end[-1])) {
            name_end--;
        }
        *name_end = '\0';
        value = colon + 1;
        while (*value && is_blank(*value)) {
            value++;
        }
    }
    const size_t name_len = SDL_strlen(line);
    // Affects the log lines alone; on_header receives the real value.
    const int secret = http_header_is_secret(line, name_len);
    log_spam(SUB, "[%p] HEADER key='%s' value='%s'", (void *)req, line, secret ? "[redacted]" : value);
    int ok = 1;
    if (name_len > 0 || *value) {
        req->header_name = line;
        req->header_name_length = (Uint32)name_len;
        req->data = value;
        req->data_length = (Uint32)SDL_strlen(value);
        log_debug(SUB, "[%p] Response header: '%s: %s'", (void *)req, line, secret ? "[redacted]" : value);
        ok = req->on_header ? req->on_header(req) : 1;
        // The pointers lead into line, which is freed next. A callback that wants to keep the name
        // or value has to copy it.
        req->header_name = NULL;
        req->header_name_length = 0;
        req->data = NULL;
        req->data_length = 0;
    }
    SDL_free(line);
    if (!ok) {
        log_error(SUB, "[%p] Callback abort!", (void *)req);
        req->abort_reason = cancelled_reason;
        return 0;
    }
    return total;
}

// Called with each piece of the body, which on_data can read through data and data_length until it
// returns. As with headers, a return value other than total aborts the transfer.
static size_t http_write_cb(char *ptr, size_t size, size_t nmemb, void *userdata)
{
    HttpClientRequest *req = (HttpClientRequest *)userdata;
    const size_t total = size * nmemb;
    // The sum is tested before the chunk is passed on, so on_data never gets bytes beyond the cap.
    // With a cap of 67108864 and 67108000 bytes received, a chunk of 864 still fits, while one of
    // 1000 aborts. CURLOPT_MAXFILESIZE_LARGE can refuse a size the server announces; this count
    // also catches bodies sent without one.
    if (req->response_bytes + total > max_response_bytes) {
        log_error(SUB, "[%p] Response is larger than %u bytes, aborting.", (void *)req, (unsigned)max_response_bytes);
        req->abort_reason = "The response is larger than http.max_response_bytes allows";
        return 0;
    }
    req->response_bytes += total;
    req->header_name = NULL;
    req->header_name_length = 0;
    req->data = ptr;
    req->data_length = (Uint32)total;
    log_spam(SUB, "[%p] Response data, %d bytes more", (void *)req, (int)total);
    const int ok = req->on_data ? req->on_data(req) : 1;
    req->data = NULL;
    req->data_length = 0;
    if (!ok) {
        log_error(SUB, "[%p] Callback abort!", (void *)req);
        req->abort_reason = cancelled_reason;
        return 0;
    }
    return total;
}

// Copies libcurl's counters into the record so its maker can read the progress. Returning 0 lets
// the transfer go on; cancellation is handled in http_tick, not here.
static int http_progress_cb(void *clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                            curl_off_t ulnow)
{
    HttpClientRequest *req = (HttpClientRequest *)clientp;
    log_spam(SUB, "[%p] PROGRESS: ul=%lld/%lld dl=%lld/%lld", (void *)req, (long long)ulnow, (long long)ultotal,
             (long long)dlnow, (long long)dltotal);
    req->request_written = (Uint32)ulnow;
    req->request_total = (Uint32)ultotal;
    req->response_read = (Uint32)dlnow;
    req->response_total = (Uint32)dltotal;
    return 0;
}

// Feeds the PUT body from the open file. At the end of the file the count is 0, which libcurl
// takes as the end of the upload; a read error aborts the transfer and leaves abort_reason unset,
// so finish reports libcurl's own message.
static size_t http_upload_read_cb(char *buffer, size_t size, size_t nitems, void *userdata)
{
    HttpClientRequest *req = (HttpClientRequest *)userdata;
    const PHYSFS_sint64 n = PHYSFS_readBytes(req->upload_file, buffer, (PHYSFS_uint64)(size * nitems));
    if (n < 0) {
        log_error(SUB, "[%p] file read error on upload: %s", (void *)req,
                  PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return CURL_READFUNC_ABORT;
    }
    return (size_t)n;
}

// Text and headers are logged with their secrets replaced; body and TLS data appear by size only.
// The names follow the order of curl_infotype, which serves as the index.
static int http_curl_debug_cb(CURL *handle, curl_infotype type, char *data, size_t size, void *)
{
    // Stays NULL until CURLOPT_PRIVATE has been set on the handle, so early messages can't be
    // matched to a record.
    HttpClientRequest *req = NULL;
    curl.easy_getinfo(handle, CURLINFO_PRIVATE, (char **)&req);
    static const char *const names[] = {"TEXT", "HEADER_IN", "HEADER_OUT", "DATA_IN", "DATA_OUT", "SSL_DATA_IN",
                                        "SSL_DATA_OUT"};
    const char *name = (unsigned)type < SDL_arraysize(names) ? names[type] : "???";
    if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT) {
        while (size > 0 && is_blank(data[size - 1])) {
            size--;
        }
        if (size == 0) {
            log_spam(SUB, "[%p] CURLINFO_%s", (void *)req, name);
            return 0;
        }
        char *safe = redacted(data, size);
        log_spam(SUB, "[%p] CURLINFO_%s: '%s'", (void *)req, name, safe ? safe : "");
        SDL_free(safe);
        return 0;
    }
    log_spam(SUB, "[%p] CURLINFO_%s: (%lld bytes)", (void *)req, name, (long long)size);
    return 0;
}

// --- requests ---

static void release_transfer(HttpClientRequest *req)
{
    // The handle goes first because it still points at the header list, form and body copy freed
    // below. If it was added to multi, the caller must have removed it from there already. Each
    // pointer is cleared after its release, so a second call does nothing.
    if (req->easy) {
        curl.easy_cleanup((CURL *)req->easy);
        req->easy = NULL;
    }
    if (req->header_list) {
        curl.slist_free_all((struct curl_slist *)req->header_list);
        req->header_list = NULL;
    }
    if (req->form) {
        curl.formfree((struct curl_httppost *)req->form);
        req->form = NULL;
    }
    if (req->upload_file) {
        PHYSFS_close(req->upload_file);
        req->upload_file = NULL;
    }
    SDL_free(req->body_copy);
    req->body_copy = NULL;
    req->body_offset = req->body_length = 0;
}

static int starts_with_nocase(const char *s, const char *prefix)
{
    return SDL_strncasecmp(s, prefix, SDL_strlen(prefix)) == 0;
}

static int set_protocols(CURL *easy)
{
    // Only http and https, also after a redirect (never file:, ftp:...).
    if (curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK) {
        return 1;
    }
    // libcurl before 7.85 knows only the bit masks.
    const long mask = CURLPROTO_HTTP | CURLPROTO_HTTPS;
    return curl.easy_setopt(easy, CURLOPT_PROTOCOLS, mask) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, mask) == CURLE_OK;
}

static int add_header(HttpClientRequest *req, const char *line)
{
    // slist_append returns NULL on failure and leaves the old list intact. header_list is
    // therefore replaced only on success, and release_transfer can still free what was collected
    // so far.
    struct curl_slist *list = curl.slist_append((struct curl_slist *)req->header_list, line);
    if (!list) {
        return 0;
    }
    req->header_list = list;
    return 1;
}

static int add_form(HttpClientRequest *req, char *const *fields)
{
    // The form is built in locals and stored in the record once complete, so a failure midway has
    // to free it here. Names and values are copied by libcurl, so the caller's strings need not
    // outlive the call.
    struct curl_httppost *first = NULL, *last = NULL;
    for (char *const *f = fields; f && *f; f += 2) {
        const char *value = f[1] ? f[1] : "";
        if (curl.formadd(&first, &last, CURLFORM_COPYNAME, f[0], CURLFORM_COPYCONTENTS, value, CURLFORM_END) !=
            CURL_FORMADD_OK) {
            if (first) {
                curl.formfree(first);
            }
            return 0;
        }
        // An odd field count puts the terminator where a value belongs. The name is then sent with
        // an empty value and the loop stops, because stepping by two would jump over the
        // terminator: "a", "1", "b", NULL gives a=1 and an empty b.
        if (!f[1]) {
            break;
        }
    }
    req->form = first;
    return 1;
}

// The kind's own options; 0 when the request cannot go on.
static int set_kind_options(HttpClientRequest *req, CURL *easy, Uint32 kind, const void *data, Uint64 length)
{
    switch (kind) {
    case HTTP_KIND_GET:
        return curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    case HTTP_KIND_FORM_POST:
        // A header name with nothing after the colon tells libcurl to leave that header out.
        // Otherwise it may send "Expect: 100-continue" and hold the body back while it waits for
        // an answer.
        if (!add_header(req, "Expect:") || !add_form(req, (char *const *)data)) {
            return 0;
        }
        if (!req->form) {
            // No fields: an empty POST.
            return curl.easy_setopt(easy, CURLOPT_POSTFIELDS, "") == CURLE_OK &&
                   curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)0) == CURLE_OK;
        }
        return 1;
    case HTTP_KIND_BODY_POST:
        if (!add_header(req, "Expect:")) {
            return 0;
        }
        // libcurl does not copy what CURLOPT_POSTFIELDS points at, so the record keeps its own
        // copy until release_transfer. The extra byte keeps the size above zero for an empty body,
        // where malloc(0) might return NULL and look like a failure.
        req->body_copy = (char *)SDL_malloc((size_t)length + 1);
        if (!req->body_copy) {
            log_error(SUB, "Out of memory!");
            return 0;
        }
        if (length) {
            memcpy(req->body_copy, data, (size_t)length);
        }
        req->body_length = length;
        // The String's length goes with it: a body may hold NUL bytes.
        return curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "POST") == CURLE_OK &&
               curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)length) == CURLE_OK &&
               curl.easy_setopt(easy, CURLOPT_POSTFIELDS, req->body_copy) == CURLE_OK;
    case HTTP_KIND_PUT: {
        const char *path = (const char *)data;
        int refused = 0;
        // The file is stored in the record at once, so release_transfer closes it whichever later
        // step fails. refused selects whether SDL or PhysicsFS supplies the error text for the
        // log.
        req->upload_file = path ? file_open_regular_vfs(path, &refused) : NULL;
        if (!req->upload_file) {
            log_error(SUB, "[%p] Failed to open '%s' for read: %s", (void *)req, path ? path : "(null)",
                      refused ? SDL_GetError() : PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
            return 0;
        }
        const PHYSFS_sint64 size = PHYSFS_fileLength(req->upload_file);
        return curl.easy_setopt(easy, CURLOPT_UPLOAD, 1L) == CURLE_OK &&
               curl.easy_setopt(easy, CURLOPT_READFUNCTION, http_upload_read_cb) == CURLE_OK &&
               curl.easy_setopt(easy, CURLOPT_READDATA, req) == CURLE_OK &&
               curl.easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, (curl_off_t)(size < 0 ? 0 : size)) == CURLE_OK;
    }
    case HTTP_KIND_HEAD:
        return curl.easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
    default:
        return 0;
    }
}

static int set_common_options(HttpClientRequest *req, CURL *easy)
{
    // Any refused option makes the whole start fail, so no transfer runs with part of its limits
    // missing. ERRORBUFFER lets libcurl write into the record, which must therefore outlive the
    // handle. NOPROGRESS 0 is needed for the progress callback to be called at all. By default a
    // transfer fails after 30 seconds below 1 byte per second; there is no limit on total time, so
    // a slow one that keeps moving may continue.
    return curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, req->failure) == CURLE_OK &&
           (!req->form || curl.easy_setopt(easy, CURLOPT_HTTPPOST, req->form) == CURLE_OK) &&
           curl.easy_setopt(easy, CURLOPT_HTTPHEADER, req->header_list) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, http_write_cb) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_WRITEDATA, req) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, http_progress_cb) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_XFERINFODATA, req) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, http_header_cb) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_HEADERDATA, req) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_USERAGENT, user_agent) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_MAXREDIRS, (long)max_redirects) == CURLE_OK && set_protocols(easy) &&
           curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, (long)connect_timeout_ms) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, (long)low_speed_limit) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, (long)low_speed_time) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)max_response_bytes) == CURLE_OK &&
           // The engine has threads: libcurl must not use signals for its timeouts.
           curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
           curl.easy_setopt(easy, CURLOPT_PRIVATE, req) == CURLE_OK;
}

// Undoes a start that failed after the easy handle was made. The record is in neither list at this
// point and on_done is not called, so it stays with the caller.
static void fail_start(HttpClientRequest *req)
{
    release_transfer(req);
    req->complete = 1;
    req->response_code = -1;
}

int http_start_request(Uint32 kind, const char *label, const char *url, char *const *header_lines, const void *data,
                       Uint64 length, HttpClientRequest *req)
{
    // With CURLOPT_NOSIGNAL set, libcurl leaves SIGPIPE alone, and writing to a connection the
    // peer has closed could then end the process.
    ignore_sigpipe();
    if (!req) {
        log_error(SUB, "[%p] callback struct is NULL.", (void *)req);
        return 0;
    }
    if (!url) {
        log_error(SUB, "[%p] Bogus URL requested.", (void *)req);
        return 0;
    }
    char *shown = redacted(url, SDL_strlen(url));
    log_info(SUB, "[%p] Starting HTTP %s for '%s'", (void *)req, label ? label : "?", shown ? shown : "");
    SDL_free(shown);
    // Up to here, and if loading fails, the record has not been touched. The fields are reset
    // further down, while the maker's callbacks and user pointer are left as they are.
    if (!curl_loaded && !load_curl()) {
        return 0;
    }

    // A form POST leaves its type to libcurl, which names the multipart
    // boundary the body uses.
    const char *default_type = kind == HTTP_KIND_FORM_POST ? NULL : "application/octet-stream";
    const char *caller_type = NULL;
    req->complete = 0;
    req->response_code = 0;
    req->request_written = req->request_total = req->response_read = req->response_total = 0;
    req->data = req->header_name = NULL;
    req->data_length = req->header_name_length = 0;
    req->response_bytes = 0;
    req->failure[0] = '\0';
    req->abort_reason = NULL;
    req->easy = req->header_list = req->form = NULL;
    req->upload_file = NULL;
    req->body_copy = NULL;
    req->kind = kind;
    for (char *const *h = header_lines; h && *h; h++) {
        char *shown = redacted(*h, SDL_strlen(*h));
        log_debug(SUB, "[%p] Request header: '%s'", (void *)req, shown ? shown : "");
        SDL_free(shown);
        // The match ignores case, and 13 is the length of "Content-Type:". The caller's line
        // replaces the default type, which would otherwise go out as a second Content-Type header.
        // caller_type itself is used just for the log.
        if (starts_with_nocase(*h, "Content-Type:")) {
            caller_type = *h + 13;
            while (*caller_type == ' ' || *caller_type == '\t') {
                caller_type++;
            }
            default_type = NULL;
        }
    }
    log_debug(SUB, "[%p] Request mimetype: '%s'", (void *)req,
              caller_type ? caller_type : (default_type ? default_type : "multipart/form-data"));

    CURL *easy = curl.easy_init();
    // Nothing has been allocated for the record yet, so it is marked as failed without going
    // through release_transfer.
    if (!easy) {
        log_error(SUB, "[%p] curl_easy_init() failed! Out of memory?", (void *)req);
        req->complete = 1;
        req->response_code = -1;
        return 0;
    }
    req->easy = easy;
    int ok = curl.easy_setopt(easy, CURLOPT_VERBOSE, 1L) == CURLE_OK &&
             curl.easy_setopt(easy, CURLOPT_DEBUGFUNCTION, http_curl_debug_cb) == CURLE_OK &&
             curl.easy_setopt(easy, CURLOPT_SHARE, share) == CURLE_OK &&
             curl.easy_setopt(easy, CURLOPT_URL, url) == CURLE_OK;
    // Once ok turns 0 the remaining steps are skipped, and fail_start releases whatever was built
    // before.
    for (char *const *h = header_lines; ok && h && *h; h++) {
        ok = add_header(req, *h);
    }
    if (ok && default_type) {
        char line[64];
        SDL_snprintf(line, sizeof(line), "Content-Type: %s", default_type);
        ok = add_header(req, line);
    }
    // The kind's options come first: they may append to header_list and create form, and
    // set_common_options then passes both to libcurl. In the reverse order the "Expect:" line or
    // the form could be missed.
    ok = ok && set_kind_options(req, easy, kind, data, length) && set_common_options(req, easy);
    if (!ok) {
        fail_start(req);
        return 0;
    }
    // The return value is 1 although libcurl has not accepted the transfer yet. If adding it fails
    // later, add_deferred reports that through finish and on_done, not through this result.
    if (in_perform) {
        req->next_active = deferred;
        deferred = req;
        return 1;
    }
    if (curl.multi_add_handle(multi, easy) != CURLM_OK) {
        log_error(SUB, "[%p] Couldn't add the transfer to libcurl's queue.", (void *)req);
        fail_start(req);
        return 0;
    }
    req->next_active = active;
    active = req;
    return 1;
}

int http_get(const char *url, char *const *header_lines, HttpClientRequest *request)
{
    return http_start_request(HTTP_KIND_GET, "GET", url, header_lines, NULL, 0, request);
}

int http_head(const char *url, char *const *header_lines, HttpClientRequest *request)
{
    return http_start_request(HTTP_KIND_HEAD, "HEAD", url, header_lines, NULL, 0, request);
}

int http_post(const char *url, char *const *header_lines, char *const *fields, HttpClientRequest *request)
{
    // The length is 0 because the field list is ended by its NULL.
    return http_start_request(HTTP_KIND_FORM_POST, "POST", url, header_lines, fields, 0, request);
}

int http_post_body(const char *url, char *const *header_lines, const void *body, Uint64 length,
                   HttpClientRequest *request)
{
    return http_start_request(HTTP_KIND_BODY_POST, "POST (with body)", url, header_lines, body, length, request);
}

int http_put(const char *url, char *const *header_lines, const char *path, HttpClientRequest *request)
{
    // Only the path is passed on; the size to send is taken from the file once it is open.
    return http_start_request(HTTP_KIND_PUT, "PUT", url, header_lines, path, 0, request);
}

// --- advancing ---

static void unlink_active(HttpClientRequest *req)
{
    // Walks the links rather than the records, so removing the head needs no special case. A
    // record that is not in the list is left unchanged.
    for (HttpClientRequest **link = &active; *link; link = &(*link)->next_active) {
        if (*link == req) {
            *link = req->next_active;
            req->next_active = NULL;
            return;
        }
    }
}

// The one way a started request ends with on_done. The order matters: status and error text are
// read while the handle exists, the handle leaves multi before it is freed, and the record is
// unlinked before on_done, which frees it. Callers must not touch req afterwards.
static void finish(HttpClientRequest *req, CURLcode result)
{
    log_spam(SUB, "[%p] Curl handle is done! (%s)", (void *)req, curl.easy_strerror(result));
    req->complete = 1;
    req->header_name = req->data = NULL;
    req->header_name_length = req->data_length = 0;
    if (result != CURLE_OK) {
        req->response_code = -1;
        // libcurl's own words say most (the host, the port, the timeout);
        // its error buffer is the request's until the handle goes.
        if (req->abort_reason) {
            // The client's own reason wins over libcurl's text, which for an aborted callback
            // would merely speak of a failed write. Next comes whatever libcurl put in the error
            // buffer, and last the general text for the result code.
            SDL_strlcpy(req->failure, req->abort_reason, sizeof(req->failure));
        } else if (!req->failure[0]) {
            SDL_strlcpy(req->failure, curl.easy_strerror(result), sizeof(req->failure));
        }
        size_t n = SDL_strlen(req->failure);
        // Trailing newlines and spaces are cut, so the reason fits on one log line.
        while (n > 0 && (req->failure[n - 1] == '\n' || req->failure[n - 1] == ' ')) {
            req->failure[--n] = '\0';
        }
        if (req->abort_reason == cancelled_reason) {
            log_info(SUB, "[%p] The request ended: %s", (void *)req, req->failure);
        } else {
            log_warn(SUB, "[%p] The request failed: %s", (void *)req, req->failure);
        }
    } else {
        req->failure[0] = '\0';
        long code = 0;
        curl.easy_getinfo((CURL *)req->easy, CURLINFO_RESPONSE_CODE, &code);
        req->response_code = (Sint32)code;
    }
    curl.multi_remove_handle(multi, (CURL *)req->easy);
    release_transfer(req);
    unlink_active(req);
    log_info(SUB, "[%p] Response complete! (response code: %d)", (void *)req, (int)req->response_code);
    if (req->on_done) {
        req->on_done(req);
    }
}

static void add_deferred(void)
{
    // Runs after multi_perform has returned, when handles may be added again. Each record moves to
    // active before the add, so that on failure finish can unlink it like any other. New requests
    // started by its on_done go straight to active, since in_perform is 0 by then.
    while (deferred) {
        HttpClientRequest *req = deferred;
        deferred = req->next_active;
        req->next_active = active;
        active = req;
        if (curl.multi_add_handle(multi, (CURL *)req->easy) != CURLM_OK) {
            log_error(SUB, "[%p] Couldn't add the transfer to libcurl's queue.", (void *)req);
            finish(req, CURLE_FAILED_INIT);
        }
    }
}

void http_tick(void)
{
    if (!curl_loaded) {
        return;
    }
    // :cancel takes effect every tick, also for a transfer that receives
    // nothing (and so calls no callback that could see it).
    for (HttpClientRequest *req = active; req;) {
        HttpClientRequest *next = req->next_active;
        if (req->wants_cancel && req->wants_cancel(req)) {
            log_info(SUB, "[%p] Cancelled.", (void *)req);
            req->abort_reason = cancelled_reason;
            finish(req, CURLE_ABORTED_BY_CALLBACK);
            next = active;  // the done callback may have changed the list

        }
        req = next;
    }
    int running_count = 0;
    // Callbacks run inside the next call and may start requests, which this flag sends to the
    // deferred list. It has to be cleared before add_deferred and the done callbacks.
    in_perform = 1;
    curl.multi_perform(multi, &running_count);
    in_perform = 0;
    add_deferred();
    int left = 0;
    CURLMsg *msg;
    while ((msg = curl.multi_info_read(multi, &left)) != NULL) {
        if (msg->msg != CURLMSG_DONE) {
            continue;
        }
        HttpClientRequest *req = NULL;
        curl.easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, (char **)&req);
        // The result is copied out first because finish removes the handle from multi, after which
        // msg is no longer valid. A request started by on_done in this loop makes its first
        // progress in the next tick.
        const CURLcode result = msg->data.result;
        if (req) {
            finish(req, result);
        }
    }
}
