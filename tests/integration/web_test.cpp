// The application shell and the web layer on the real server binary: front-end routes, the API
// description and its pages, validation and error bodies, the guard, start-up and shutdown.
#include "tests/support/server_harness.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <tuple>

namespace drovale::testing {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

// Keeps the start-up update check on loopback (a port nothing listens on).
const Headers kOfflineSettings = {{"drovale_server_url", "\"http://127.0.0.1:9/public/investigations\""}};

// A resource directory of the test's own, optionally with a built front end.
struct ResourceDir {
  // Created by the member initializer, so the folder exists for a bare directory too; that one
  // simply stays empty.
  fs::path root = make_temp_dir("drovale-base-");
  explicit ResourceDir(bool with_frontend) {
    if (!with_frontend) return;
    fs::create_directories(root / "frontend" / "dist" / "assets");
    std::ofstream(root / "frontend" / "dist" / "index.html") << "<!doctype html><title>app</title>";
    std::ofstream(root / "frontend" / "dist" / "assets" / "app.js") << "console.log(1)";
    std::ofstream(root / "frontend" / "dist" / "assets" / "icon.svg") << "<svg/>";
    // Lies two levels above assets, where "/assets/../../secret.txt" would lead. The traversal
    // case below needs the file to exist, or its 404 would prove nothing.
    std::ofstream(root / "frontend" / "secret.txt") << "not an asset";
  }
  // Removes the folder, so declare a ResourceDir before the server that uses it: locals are
  // destroyed in reverse order and the server then stops first. Pass it by reference, since a copy
  // would delete the same folder when it ends.
  ~ResourceDir() { fs::remove_all(root); }
  fs::path index() const { return root / "frontend" / "dist" / "index.html"; }
};

// The options carry the folder's path, not its ownership, so `dir` must outlive each server
// started from them.
ServerOptions options_for(const ResourceDir& dir, Headers env = {}) {
  return {.base_dir = dir.root, .env = std::move(env), .settings = kOfflineSettings};
}

// Compared with the body as text, so spacing and member order count as well.
const char* kDevRoot = R"({"status": "backend running", "note": "Frontend not built. Run 'make build' or 'make dev'."})";

TEST(FrontEnd, ServedBuildAnswersIndexForClientRoutesButNotBelowApi) {
  ResourceDir dir(true);
  // The value is matched with its case: "development" in lower case turns serving the build off,
  // as a later test shows, while this spelling leaves it on.
  ServerHarness server(options_for(dir, {{"APP_ENV", "Development"}}));  // not the development switch
  struct Case {
    const char* target;
    int status;
    const char* content_type;
  };
  // "/api" itself still falls to the front end, but "/api/" and everything tried below it answers
  // JSON. A missing asset is a 404 and not the index page, so a script tag never receives HTML.
  // "%2e%2e" decodes to ".." and "%2f" to "/": those two targets point at dist/index.html and
  // frontend/secret.txt, which both exist, so the 404 comes from refusing the path and not from a
  // missing file.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/projects/3/chats/7", 200, "text/html; charset=utf-8"},
      {"/api", 200, "text/html; charset=utf-8"},
      {"/assets/app.js", 200, "text/javascript; charset=utf-8"},
      {"/assets/icon.svg", 200, "image/svg+xml"},
      {"/assets/missing.js", 404, "application/json"},
      {"/assets/%2e%2e/index.html", 404, "application/json"},
      {"/assets/..%2f..%2fsecret.txt", 404, "application/json"},
      {"/api/", 404, "application/json"},
      {"/api/no-such-route", 404, "application/json"},
  };
  for (const auto& c : cases) {
    auto r = server.get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.header("content-type"), c.content_type) << c.target;
    if (c.status == 404) {
      EXPECT_EQ(r.json(), bj::parse(R"({"detail":"Not Found"})")) << c.target;
    }
  }
  EXPECT_EQ(server.get("/deep/link").body, "<!doctype html><title>app</title>");
  EXPECT_EQ(server.get("/assets/app.js").body, "console.log(1)");
  // The fallback only serves GET.
  EXPECT_EQ(server.post("/projects/3", "{}").status, 405);

  // The page is removed while the server runs: the fallback must notice this per request and
  // answer an ordinary 404.
  fs::remove(dir.index());
  auto gone = server.get("/projects/3");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.json(), bj::parse(R"({"detail":"Not Found"})"));
}

TEST(FrontEnd, FilesCarryValidatorsCachingAndTheirGzipForm) {
  ResourceDir dir(true);
  const fs::path assets = dir.root / "frontend" / "dist" / "assets";
  std::ofstream(assets / "index-Ab_d1234.js") << "let hashed = 1";
  // Not real gzip data: the distinct bytes show which of the two files was sent.
  std::ofstream(assets / "index-Ab_d1234.js.gz") << "gzip bytes";
  ServerHarness server(options_for(dir));

  auto hashed = server.get("/assets/index-Ab_d1234.js");
  EXPECT_EQ(hashed.body, "let hashed = 1");
  // 31536000 seconds are 365 days. Such long caching fits only names that carry a content hash,
  // because new content then gets a new name.
  EXPECT_EQ(hashed.header("cache-control"), "public, max-age=31536000, immutable");
  // Sent with the plain form too, so that a cache keeps the plain and the gzip answers to the same
  // address apart.
  EXPECT_EQ(hashed.header("vary"), "Accept-Encoding");
  const std::string etag = hashed.header("etag").value_or("");
  ASSERT_FALSE(etag.empty());
  // The header may list several tags, and a match with one of them is enough; the real tag stands
  // second so that the whole list has to be read.
  auto again = server.get("/assets/index-Ab_d1234.js", {{"If-None-Match", "\"other\", " + etag}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.header("etag"), etag);

  // "br" has no file here, so the choice falls to gzip, which any weight above zero allows.
  auto gz = server.get("/assets/index-Ab_d1234.js", {{"Accept-Encoding", "br, gzip;q=0.8"}});
  EXPECT_EQ(gz.body, "gzip bytes");
  EXPECT_EQ(gz.header("content-encoding"), "gzip");
  // The type describes the script inside, not the gzip wrapping; the wrapping is told by
  // content-encoding alone.
  EXPECT_EQ(gz.header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_NE(gz.header("etag"), etag);  // another representation, another tag
  // A weight of 0 means that gzip is not acceptable, so naming the coding is not enough to receive
  // it.
  EXPECT_EQ(server.get("/assets/index-Ab_d1234.js", {{"Accept-Encoding", "gzip;q=0"}}).body, "let hashed = 1");

  // Names without a content hash, and the page itself, are checked again at every use.
  auto page = server.get("/");
  // "no-cache" lets the browser keep the page but makes it ask again before each use; the tag
  // turns that question into a short 304.
  EXPECT_EQ(page.header("cache-control"), "no-cache");
  EXPECT_EQ(server.get("/", {{"If-None-Match", page.header("etag").value_or("")}}).status, 304);
  EXPECT_EQ(server.get("/assets/app.js").header("cache-control"), "no-cache");
  // Rewritten while the server runs: the next answers must carry the new text and its length of 22
  // bytes, not something remembered from the earlier request.
  std::ofstream(assets / "app.js") << "console.log('rebuilt')";
  EXPECT_EQ(server.get("/assets/app.js").body, "console.log('rebuilt')");
  EXPECT_EQ(server.request("HEAD", "/assets/app.js").header("content-length"), "22");
}

// Large files leave from a thread of their own: each arrives whole, the connection carries the
// next request after it, and a client that leaves halfway harms no one.
TEST(FrontEnd, LargeFilesArriveWholeAndTheConnectionGoesOn) {
  ResourceDir dir(true);
  std::string big;
  for (int i = 0; big.size() < 6 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
  std::ofstream(dir.root / "frontend" / "dist" / "assets" / "big.js", std::ios::binary) << big;
  ServerHarness server(options_for(dir));

  auto whole = server.get("/assets/big.js");
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == big) << whole.body.size() << " bytes of " << big.size();
  EXPECT_EQ(server.request("HEAD", "/assets/big.js").header("content-length"), std::to_string(big.size()));

  // Two requests on one connection: the second is read and answered after the large body.
  const std::string got = raw_exchange(server.port(),
                                       "GET /assets/big.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                       "GET /assets/app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                                       60s);  // ends when the server closes
  const auto head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_TRUE(got.compare(head_end + 4, big.size(), big) == 0);
  const std::string rest = got.substr(std::min(got.size(), head_end + 4 + big.size()));
  EXPECT_TRUE(rest.starts_with("HTTP/1.1 200 OK\r\n")) << rest.substr(0, 200);
  EXPECT_TRUE(rest.ends_with("\r\n\r\nconsole.log(1)")) << rest.substr(0, 200);

  // Clients that close before the end: the server goes on answering.
  for (int i = 0; i < 5; ++i) raw_exchange(server.port(), "GET /assets/big.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 20ms);
  EXPECT_EQ(server.get("/assets/app.js").body, "console.log(1)");
  EXPECT_TRUE(server.get("/assets/big.js").body == big);
}

TEST(FrontEnd, DevelopmentOrMissingBuildAnswersTheStatusAtRootOnly) {
  ResourceDir built(true), bare(false);
  // Two ways to the same answer: a build that exists but is switched off by the environment, and
  // no build at all.
  for (const auto& opts : {options_for(built, {{"APP_ENV", "development"}}), options_for(bare)}) {
    ServerHarness server(opts);
    auto root = server.get("/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.body, kDevRoot);  // members in this order
    // Without a served build there is no fallback to the index page, so client routes and files
    // alike are 404.
    EXPECT_EQ(server.get("/projects/3").status, 404);
    EXPECT_EQ(server.get("/assets/app.js").status, 404);
    EXPECT_EQ(server.get("/index.html").status, 404);
  }
}

TEST(ApiDescription, DocumentsTheRouteGroupsAndLeavesFrontEndRoutesOut) {
  ResourceDir dir(true);
  ServerHarness server(options_for(dir));
  auto r = server.get("/api/openapi.json");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  auto doc = r.json().as_object();
  EXPECT_EQ(doc.at("openapi"), "3.1.0");
  EXPECT_EQ(doc.at("info").at("title"), "AI Drovale — Code Research Client");
  EXPECT_EQ(doc.at("info").at("version"), "1.0.0");
  const auto& paths = doc.at("paths").as_object();
  for (const char* p : {"/api/settings", "/api/register-key", "/api/update-status", "/api/check-update",
                        "/api/projects", "/api/projects/{project_id}", "/api/search"})
    EXPECT_TRUE(paths.contains(p)) << p;
  // Goes over all documented paths, so a front-end route, a documentation page or the description
  // itself fails here as soon as it is listed.
  for (const auto& kv : paths) {
    std::string path(kv.key());
    EXPECT_TRUE(path.starts_with("/api/")) << path;
    EXPECT_EQ(path.find("docs"), std::string::npos) << path;
    EXPECT_NE(path, "/api/openapi.json");
  }
  // Each group's operations carry the group's own tag.
  for (const auto& [path, method, tag] : {std::tuple{"/api/settings", "get", "settings"},
                                          std::tuple{"/api/register-key", "post", "register"},
                                          std::tuple{"/api/update-status", "get", "update"},
                                          std::tuple{"/api/check-update", "post", "update"},
                                          std::tuple{"/api/projects", "get", "projects"},
                                          std::tuple{"/api/search", "get", "search"}}) {
    // if_contains gives a null pointer for an absent method; the ASSERT stops the test before the
    // pointer is used.
    const auto* op = paths.at(path).as_object().if_contains(method);
    ASSERT_NE(op, nullptr) << method << " " << path;
    // Compared with a whole array of one element, so a second tag on the operation fails as well.
    EXPECT_EQ(op->at("tags"), bj::array({tag})) << path;
  }
  EXPECT_TRUE(paths.at("/api/settings").at("put").at("responses").as_object().contains("422"));
  EXPECT_TRUE(doc.at("components").at("schemas").as_object().contains("Settings"));
}

TEST(ApiDescription, DocumentationPagesUseLocalAssets) {
  // The source tree is the resource directory here: its frontend/node_modules holds the packages.
  ServerHarness server({.base_dir = fs::path(DROVALE_SOURCE_DIR), .settings = kOfflineSettings});
  struct Case {
    const char* page;
    const char* asset;
  };
  for (const Case& c : {Case{"/api/docs", "/api/docs-assets/swagger-ui/swagger-ui-bundle.js"},
                        Case{"/api/docs", "/api/docs-assets/swagger-ui/swagger-ui.css"},
                        Case{"/api/redoc", "/api/docs-assets/redoc/redoc.standalone.js"}}) {
    auto page = server.get(c.page);
    EXPECT_EQ(page.status, 200) << c.page;
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find(c.asset), std::string::npos) << c.page;
    EXPECT_NE(page.body.find("/api/openapi.json"), std::string::npos) << c.page;
    // Searching for the bare scheme covers scripts, styles and fonts alike, so the pages also work
    // without a network.
    EXPECT_EQ(page.body.find("https://"), std::string::npos) << c.page << ": no asset from elsewhere";
    auto asset = server.get(c.asset);
    EXPECT_EQ(asset.status, 200) << c.asset << " (run `make deps` for frontend/node_modules)";
    // The size floor tells a real bundle from an empty file or a short error text.
    EXPECT_GT(asset.body.size(), 10000u) << c.asset;
  }
  EXPECT_EQ(server.get("/api/docs-assets/swagger-ui/../../package.json").status, 404);
  // The attribute the documentation script reads the document's address from.
  EXPECT_NE(server.get("/api/redoc").body.find("<redoc spec-url=\"/api/openapi.json\">"), std::string::npos);
}

// Browser checks run on Linux only: no browser runs under Wine.
#if defined(_WIN32)
#define SKIP_WITHOUT_BROWSER() GTEST_SKIP() << "the headless browser runs on Linux only"
// Only there so that the tests compile: GTEST_SKIP returns from the test before the call is
// reached.
std::string rendered(const std::string&) { return {}; }
#else
// Expands to a statement that does nothing, so the test simply continues to its browser part.
#define SKIP_WITHOUT_BROWSER() (void)0

// What headless Chromium has drawn of a page once its scripts ran (bounded by `timeout`).
std::string rendered(const std::string& url) {
  // A new profile for each call, so no cache or setting from an earlier page affects the drawing.
  const fs::path profile = make_temp_dir("drovale-chromium-");
  // The virtual time budget, in milliseconds, lets the page's timers and requests run before the
  // DOM is printed, while `timeout` limits the real time to 90 seconds. Error output is discarded
  // so that the DOM alone is read.
  const std::string command =
      "timeout 90 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
      "--disable-background-networking --disable-component-update --disable-sync --user-data-dir=" +
      profile.string() + " --virtual-time-budget=15000 --dump-dom " + url + " 2>/dev/null";
  std::string dom;
  // If the command cannot be started or prints nothing, the result is an empty string, and the
  // callers' searches then fail with the cause unseen.
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char chunk[65536];
    // fread returns 0 at the end of the output, which ends the loop; shorter reads before that are
    // appended by their actual length.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) dom.append(chunk, n);
    ::pclose(out);
  }
  // Comes after pclose, which waits for the command to end, so the profile is no longer being
  // written to.
  fs::remove_all(profile);
  return dom;
}
#endif

// Under their Content-Security-Policy.
TEST(ApiDescription, DocumentationPagesDrawTheApiInABrowser) {
  ServerHarness server({.base_dir = fs::path(DROVALE_SOURCE_DIR), .settings = kOfflineSettings});
  for (const char* page : {"/api/docs", "/api/redoc"}) {
    // The headers are checked before the skip, so this part also runs where no browser does.
    auto r = server.get(page);
    EXPECT_EQ(r.header("x-frame-options"), "DENY") << page;
    EXPECT_NE(r.header("content-security-policy").value_or("").find("script-src 'self'"), std::string::npos) << page;
  }
  // An operation's summary as each page draws it (run `make deps` for Debian's chromium).
  SKIP_WITHOUT_BROWSER();
  // This text comes from the API description, so finding it in the DOM means that the page's
  // script ran under the policy, fetched the document and drew it.
  EXPECT_NE(rendered(server.base_url() + "/api/redoc").find("Read Settings"), std::string::npos);
  EXPECT_NE(rendered(server.base_url() + "/api/docs").find("/api/settings"), std::string::npos);
}

// Every page forbids framing by another site, and runs the scripts of this origin and its own
// inline ones only: a handler slipped into the page's markup later does not run.
TEST(FrontEnd, PagesForbidFramingAndRunOnlyTheirOwnScripts) {
  ResourceDir dir(true);
  std::ofstream(dir.index()) << "<!doctype html><title>app</title><script>document.title = 'ran';</script>"
                                "<div id=\"x\"></div><script src=\"/assets/app.js\"></script>";
  std::ofstream(dir.root / "frontend" / "dist" / "assets" / "app.js")
      << "document.getElementById('x').innerHTML = '<img src=\"/none\" onerror=\"document.body.dataset.injected = 1\">';"
         "document.body.dataset.loaded = 1;";
  std::ofstream(dir.root / "frontend" / "dist" / "assets" / "page.html") << "<p>static page</p>";
  ServerHarness server({.base_dir = dir.root, .settings = kOfflineSettings});
  // Not pages only: JSON answers, files and errors can be framed too.
  for (const char* target : {"/", "/projects/1", "/assets/page.html", "/assets/app.js", "/api/settings",
                             "/api/no-such-route", "/api/openapi.json"}) {
    auto r = server.get(target);
    EXPECT_EQ(r.header("x-frame-options"), "DENY") << target;
    EXPECT_NE(r.header("content-security-policy").value_or("").find("frame-ancestors 'none'"), std::string::npos)
        << target;
  }
  const std::string policy = server.get("/").header("content-security-policy").value_or("");
  EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
  // Also what the parser refuses before any route sees it.
  const std::string refused = raw_exchange(server.port(), "GET /api/" + std::string(16 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 60s);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 414 ")) << refused.substr(0, 100);
  EXPECT_NE(refused.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << refused;

  SKIP_WITHOUT_BROWSER();
  const std::string dom = rendered(server.base_url() + "/");
  EXPECT_NE(dom.find("<title>ran</title>"), std::string::npos) << dom;  // its own inline script ran
  EXPECT_NE(dom.find("data-loaded=\"1\""), std::string::npos) << dom;
  EXPECT_EQ(dom.find("data-injected"), std::string::npos) << dom;
}

TEST(Validation, BodiesAndParametersAnswer422WithTheConventionalBody) {
  ResourceDir dir(false);
  ServerHarness server(options_for(dir));
  // Two faults in one body: both must be reported in a single answer, in the order below, each
  // with the input it refused.
  auto bad = server.put("/api/settings", R"({"log_max_bytes":"many","log_backup_count":0})");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.json(), bj::parse(R"({"detail":[
    {"type":"int_parsing","loc":["body","log_max_bytes"],"msg":"Input should be a valid integer, unable to parse string as an integer","input":"many"},
    {"type":"greater_than_equal","loc":["body","log_backup_count"],"msg":"Input should be greater than or equal to 1","input":0,"ctx":{"ge":1}}]})"));
  // Text that is no JSON and JSON that is no object are told apart: the first gives the type
  // "json_invalid", the second is located at the body as a whole.
  auto not_json = server.put("/api/settings", "{oops");
  EXPECT_EQ(not_json.status, 422);
  EXPECT_EQ(not_json.json().at("detail").as_array()[0].at("type"), "json_invalid");
  auto not_object = server.put("/api/settings", "[1]");
  EXPECT_EQ(not_object.status, 422);
  EXPECT_EQ(not_object.json().at("detail").as_array()[0].at("loc"), bj::parse(R"(["body"])"));
  // Path parameters are validated like bodies, but the location starts with "path" and names the
  // parameter as the route declares it.
  auto bad_id = server.del("/api/projects/abc");
  EXPECT_EQ(bad_id.status, 422);
  EXPECT_EQ(bad_id.json().at("detail").as_array()[0].at("loc"), bj::parse(R"(["path","project_id"])"));
  EXPECT_EQ(server.get("/api/settings").json().at("log_backup_count"), 5);  // nothing written
}

TEST(Errors, UnknownPathsAndWrongMethods) {
  ResourceDir dir(false);
  ServerHarness server(options_for(dir));
  auto missing = server.get("/api/nothing-here");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json(), bj::parse(R"({"detail":"Not Found"})"));
  // The path exists for other methods, so the answer is 405 with an Allow header, where an unknown
  // path gives 404.
  auto wrong = server.request("DELETE", "/api/settings");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.json(), bj::parse(R"({"detail":"Method Not Allowed"})"));
  EXPECT_TRUE(wrong.header("allow").has_value());
}

TEST(Guard, ForeignHostsOriginsAndLargeBodiesAreRefused) {
  ResourceDir dir(false);
  ServerHarness server(options_for(dir));
  const std::string self = "http://127.0.0.1:" + std::to_string(server.port());
  // The connection itself comes over loopback with the right port; the name in Host alone leads to
  // the refusal. localhost and the IPv6 loopback pass, the latter without a port.
  EXPECT_EQ(server.get("/api/settings", {{"Host", "attacker.example:" + std::to_string(server.port())}}).status, 403);
  EXPECT_EQ(server.get("/api/settings", {{"Host", "localhost:" + std::to_string(server.port())}}).status, 200);
  EXPECT_EQ(server.get("/api/settings", {{"Host", "[::1]"}}).status, 200);
  // A foreign Origin is let through on a read and refused on a change; the server's own origin may
  // change things.
  EXPECT_EQ(server.get("/api/settings", {{"Origin", "http://attacker.example"}}).status, 200);
  EXPECT_EQ(server.put("/api/settings", R"({"theme":"light"})", {{"Origin", "http://attacker.example"}}).status, 403);
  EXPECT_EQ(server.get("/api/settings").json().at("theme"), "dark");  // the refused change wrote nothing
  EXPECT_EQ(server.put("/api/settings", R"({"theme":"light"})", {{"Origin", self}}).status, 200);

  // The value alone is 1 MiB, so the body with its wrapping is slightly larger. The JSON is well
  // formed, which leaves size as the reason for the refusal.
  std::string big = R"({"theme":")" + std::string(1024 * 1024, 'x') + R"("})";
  auto too_large = server.put("/api/settings", big);
  EXPECT_EQ(too_large.status, 413);
  // "light" comes from the accepted change above; the oversized body must not have replaced it.
  EXPECT_EQ(server.get("/api/settings").json().at("theme"), "light");
}

// The status of the answer to raw bytes (0: the connection closed without one).
int raw_status(std::uint16_t port, const std::string& bytes) {
  const std::string got = raw_exchange(port, bytes, 60s, drovale::testing::whole_answer);
  return got.starts_with("HTTP/1.1 ") ? std::stoi(got.substr(9, 3)) : 0;
}

TEST(Parser, RefusedRequestsAreAnsweredBeforeTheConnectionCloses) {
  ResourceDir dir(false);
  ServerHarness server(options_for(dir));
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string json_head = "PUT /api/settings HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n";
  const std::string chunked_get = "GET /api/settings HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n";
  std::string many_trailers;
  for (int i = 0; i < 40; ++i) many_trailers += "X-T" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
  std::string many_small_chunks;
  for (int i = 0; i < 160; ++i) many_small_chunks += "1;e=" + std::string(8 * 1024, 'e') + "\r\nx\r\n";
  const std::pair<std::string, int> cases[] = {
      {"GET /api/" + std::string(16 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
      {"GET /api/settings HTTP/1.1\r\n" + host + "X-Big: " + std::string(16 * 1024, 'b') + "\r\n\r\n", 431},
      {json_head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", 400},
      {json_head + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
      {json_head + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 501},
      // Chunk extensions and trailers have small limits of their own, whatever the body's size;
      // a single trailer field past what the parser can store used to end the process.
      {chunked_get + "0\r\nX-Trailer: " + std::string(70000, 't') + "\r\n\r\n", 431},
      {chunked_get + "0\r\n" + many_trailers + "\r\n", 431},
      {chunked_get + "2;ext=" + std::string(1024 * 1024, 'e') + "\r\n{}\r\n0\r\n\r\n", 413},
      {json_head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0;" + std::string(64 * 1024, 'e') + "\r\n\r\n", 413},
      // Every byte of a chunked body counts against the body's limit: many small chunks, each
      // with extensions below their own limit, add up to more than the limit with little data.
      {chunked_get + many_small_chunks + "0\r\n\r\n", 413},
      // Two Hosts, in either order: the guard must not read one while something else uses the other.
      {"GET /api/settings HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", 400},
      {"GET /api/settings HTTP/1.1\r\nHost: evil.example\r\n" + host + "\r\n", 400},
      {chunked_get + "0\r\nHost: evil.example\r\n\r\n", 400},
  };
  for (const auto& [bytes, status] : cases) EXPECT_EQ(raw_status(server.port(), bytes), status) << bytes.substr(0, 80);
  EXPECT_EQ(server.get("/api/settings").json().at("theme"), "dark");  // nothing written, still serving
  // Trailers within the limits are fine.
  EXPECT_EQ(raw_status(server.port(), "GET /api/settings HTTP/1.1\r\n" + host +
                                         "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
                                         "0\r\nX-Checksum: 1\r\n\r\n"),
            200);
}

TEST(Lifecycle, StartLineThenShutdownLineOnSigtermAndExitZero) {
  ResourceDir dir(false);
  ServerHarness server(options_for(dir));
  EXPECT_TRUE(server.wait_for_log("Application started on http://127.0.0.1:" + std::to_string(server.port())));
  // stop() gives the exit status, so the log is read after the process has ended: the shutdown
  // line must have reached the file by then.
  EXPECT_EQ(server.stop(), 0);
  EXPECT_NE(server.log_text().find("INFO     backend.main  Application shutting down"), std::string::npos);
}

TEST(Lifecycle, FailingStartUpHookDoesNotServe) {
  ResourceDir dir(false);
  // A regular file stands where a folder is needed, so creating "logs" below it fails whatever
  // rights the test runs with.
  fs::path blocker = dir.root / "not-a-folder";
  std::ofstream(blocker) << "x";
  ServerOptions opts = options_for(dir);
  opts.log_dir = blocker / "logs";  // cannot be created: start-up fails at setup_logging
  // The server never becomes ready here, so waiting for that would hide the exit status the test
  // is about.
  opts.wait_ready = false;
  ServerHarness server(opts);
  auto status = server.wait_exit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  // The message is looked for in the process's own output, since the log folder could not be made.
  EXPECT_NE(server.output().find("Application startup failed"), std::string::npos) << server.output();
  // Nothing may listen on the port after the failure, so the request must throw instead of getting
  // an answer.
  EXPECT_THROW(http_request(server.port(), "GET", "/", {}, {}, 1s), std::exception);
}

// A port outside the TCP range fails to bind instead of serving elsewhere; an address other
// than loopback is refused, since other machines must not reach the API.
TEST(Lifecycle, UnfitAddressesFailWithStatusOne) {
  ResourceDir dir(false);
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"AI_DROVALE_PORT", "99999", "port must be 0-65535"},
      {"AI_DROVALE_PORT", "-1", "port must be 0-65535"},
      {"AI_DROVALE_HOST", "0.0.0.0", "is not a loopback address"},
      {"AI_DROVALE_HOST", "::", "is not a loopback address"},
  };
  for (const auto& [variable, value, message] : cases) {
    ServerOptions opts = options_for(dir, {{variable, value}});
    opts.wait_ready = false;
    ServerHarness server(opts);
    auto status = server.wait_exit(20s);
    // No status after 20 seconds means that the server is running in spite of the address; the
    // ASSERT also keeps the empty optional from being read.
    ASSERT_TRUE(status.has_value()) << value << ": still running";
    EXPECT_EQ(*status, 1) << value;
    EXPECT_NE(server.output().find(message), std::string::npos) << server.output();
  }
}

TEST(Lifecycle, HostNameIsResolvedForTheDevelopmentEntry) {
  ResourceDir dir(false);
  ServerHarness server(options_for(dir, {{"AI_DROVALE_HOST", "localhost"}}));
  EXPECT_EQ(server.get("/api/settings").status, 200);
  // The start line repeats the host name as it was configured, not the address it resolved to.
  EXPECT_TRUE(server.wait_for_log("Application started on http://localhost:" + std::to_string(server.port())));
}

}  // namespace
}  // namespace drovale::testing
