/*
 * Sends HTTP POSTs of a WS-Transfer Get envelope through a single libcurl multi handle whose
 * sockets and timer are carried by an AvahiPoll rather than by libcurl's own loop. libcurl names
 * the sockets it wants watched through OnSocket and its next deadline through OnTimer. The poll's
 * watch and time-out callbacks (OnWatch, OnTimeout) feed back into Act, which advances libcurl and
 * then hands finished transfers to CollectDone. Each request in flight is a Transfer owned by
 * transfers_ under its easy handle. The Transfer holds the buffers libcurl reads from and writes
 * to, so it lives exactly as long as its handle.
 */
#include "app/sources/WsdMetadataFetcher.h"

#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>
#include <curl/curl.h>

#include <mutex>
#include <vector>

#include "app/sources/WsdMessage.h"

namespace sources {

// Kept alive beside its easy handle: CURLOPT_POSTFIELDS does not copy the body, and the header
// list must stay valid while the transfer runs.
struct WsdMetadataFetcher::Transfer {
  Request request;
  std::string body;  // the envelope sent; libcurl reads it from here
  std::string reply;
  bool tooLong = false;
  curl_slist* headers = nullptr;
};

namespace {

// Write callback. Returning anything other than n makes libcurl end the transfer with a write
// error, so an over-long reply fails instead of being cut short; e.g. with 60 KiB held, a 5 KiB
// chunk gives 65 KiB > 64 KiB and returns 0.
size_t Collect(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<std::string*>(userdata);
  const size_t n = size * count;
  if (t->size() + n > WsdMetadataFetcher::kMaxReplyBytes) return 0;  // ends the transfer
  t->append(data, n);
  return n;
}

// The handle leaves the multi handle before it is cleaned up, and the headers are freed last,
// after nothing can read them.
void FreeEasy(CURLM* multi, CURL* easy, curl_slist* headers) {
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
}

}  // namespace

// If curl_multi_init or timeout_new fails, multi_ or timer_ stays null, and Start then refuses
// every request.
WsdMetadataFetcher::WsdMetadataFetcher(const AvahiPoll* poll, Done done) : poll_(poll), done_(std::move(done)) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURLM* multi = curl_multi_init();
  multi_ = multi;
  if (multi == nullptr) return;
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &WsdMetadataFetcher::OnSocket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &WsdMetadataFetcher::OnTimer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  // Created disarmed (no time given); only OnTimer arms it, when libcurl asks.
  timer_ = poll_->timeout_new(poll_, nullptr, &WsdMetadataFetcher::OnTimeout, this);
}

// Every easy handle is removed before the multi handle is cleaned up, and no Done is called for
// them.
WsdMetadataFetcher::~WsdMetadataFetcher() {
  auto* multi = static_cast<CURLM*>(multi_);
  for (auto& [easy, t] : transfers_) FreeEasy(multi, static_cast<CURL*>(easy), t->headers);
  transfers_.clear();
  if (multi != nullptr) curl_multi_cleanup(multi);
  for (auto& [fd, watch] : watches_) poll_->watch_free(watch);
  watches_.clear();
  if (timer_ != nullptr) poll_->timeout_free(timer_);
}

bool WsdMetadataFetcher::Start(Request request) {
  auto* multi = static_cast<CURLM*>(multi_);
  if (multi == nullptr || timer_ == nullptr || transfers_.size() >= kMaxInFlight) return false;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return false;
  auto t = std::make_unique<Transfer>();
  // The body is built before the options that point into it are set.
  t->body = WsdGetMessage(WsdNewMessageId(), request.endpoint);
  t->headers = curl_slist_append(nullptr, "Content-Type: application/soap+xml");
  t->request = std::move(request);
  bool ok = t->headers != nullptr;
  // ok latches the first failing option, and every later set is then skipped.
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
  set(CURLOPT_URL, t->request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROXY, "");  // no proxy, whatever the environment says
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_TIMEOUT_MS, kTimeoutMs);
  set(CURLOPT_CONNECTTIMEOUT_MS, kTimeoutMs);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, t->body.c_str());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
  set(CURLOPT_HTTPHEADER, t->headers);
  set(CURLOPT_WRITEFUNCTION, &Collect);
  set(CURLOPT_WRITEDATA, &t->reply);
  set(CURLOPT_PRIVATE, static_cast<void*>(t.get()));
  // Only a link-local IPv6 address carries a scope; zero means none.
  if (t->request.scope != 0) set(CURLOPT_ADDRESS_SCOPE, static_cast<long>(t->request.scope));
  // On failure the Transfer is destroyed on return, so nothing is left in transfers_.
  if (!ok || curl_multi_add_handle(multi, easy) != CURLM_OK) {
    curl_easy_cleanup(easy);
    curl_slist_free_all(t->headers);
    return false;
  }
  ++started_;
  // CURLOPT_PRIVATE holds t.get(); moving the unique_ptr into the map keeps that same object.
  transfers_.emplace(easy, std::move(t));
  return true;
}

// Keeps one Avahi watch per socket libcurl uses, created, updated or freed as libcurl's interest
// changes.
int WsdMetadataFetcher::OnSocket(void*, int fd, int what, void* self, void*) {
  auto* f = static_cast<WsdMetadataFetcher*>(self);
  auto it = f->watches_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (it != f->watches_.end()) {
      f->poll_->watch_free(it->second);
      f->watches_.erase(it);
    }
    return 0;
  }
  int events = 0;
  if ((what & CURL_POLL_IN) != 0) events |= AVAHI_WATCH_IN;
  if ((what & CURL_POLL_OUT) != 0) events |= AVAHI_WATCH_OUT;
  if (it != f->watches_.end()) {
    f->poll_->watch_update(it->second, static_cast<AvahiWatchEvent>(events));
  } else {
    AvahiWatch* w = f->poll_->watch_new(
        f->poll_, fd, static_cast<AvahiWatchEvent>(events),
        [](AvahiWatch* watch, int wfd, AvahiWatchEvent event, void* data) {
          OnWatch(watch, wfd, static_cast<int>(event), data);
        },
        f);
    if (w != nullptr) f->watches_.emplace(fd, w);
  }
  return 0;
}

// A negative time means libcurl wants no timer, so the time-out is disarmed; 0 arms it for now, so
// it fires on the next loop pass.
int WsdMetadataFetcher::OnTimer(void*, long timeoutMs, void* self) {
  auto* f = static_cast<WsdMetadataFetcher*>(self);
  if (timeoutMs < 0) {
    f->poll_->timeout_update(f->timer_, nullptr);
    return 0;
  }
  timeval when{};
  avahi_elapse_time(&when, static_cast<unsigned>(timeoutMs), 0);
  f->poll_->timeout_update(f->timer_, &when);
  return 0;
}

void WsdMetadataFetcher::OnWatch(AvahiWatch*, int fd, int event, void* self) {
  int mask = 0;
  if ((event & AVAHI_WATCH_IN) != 0) mask |= CURL_CSELECT_IN;
  if ((event & AVAHI_WATCH_OUT) != 0) mask |= CURL_CSELECT_OUT;
  if ((event & (AVAHI_WATCH_ERR | AVAHI_WATCH_HUP)) != 0) mask |= CURL_CSELECT_ERR;
  static_cast<WsdMetadataFetcher*>(self)->Act(fd, mask);
}

// Disarmed before acting, so only a fresh OnTimer call arms it again.
void WsdMetadataFetcher::OnTimeout(AvahiTimeout*, void* self) {
  auto* f = static_cast<WsdMetadataFetcher*>(self);
  f->poll_->timeout_update(f->timer_, nullptr);
  f->Act(CURL_SOCKET_TIMEOUT, 0);
}

void WsdMetadataFetcher::Act(int fd, int mask) {
  int running = 0;
  curl_multi_socket_action(static_cast<CURLM*>(multi_), fd, mask, &running);
  CollectDone();
}

// A request succeeds only with CURLE_OK and HTTP 200; a reply stopped by Collect ends with a write
// error and so fails.
void WsdMetadataFetcher::CollectDone() {
  auto* multi = static_cast<CURLM*>(multi_);
  struct Finished {
    Request request;
    bool ok;
    std::string reply;
  };
  std::vector<Finished> finished;
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
    if (m->msg != CURLMSG_DONE) continue;
    CURL* easy = m->easy_handle;
    const CURLcode result = m->data.result;
    auto it = transfers_.find(easy);
    // A handle unknown to transfers_ is skipped.
    if (it == transfers_.end()) continue;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    Transfer& t = *it->second;
    finished.push_back({std::move(t.request), result == CURLE_OK && status == 200, std::move(t.reply)});
    FreeEasy(multi, easy, t.headers);
    transfers_.erase(it);
  }
  // After the multi handle is done with them: Done may start the next request.
  for (const Finished& f : finished) done_(f.request, f.ok, f.reply);
}

}  // namespace sources
