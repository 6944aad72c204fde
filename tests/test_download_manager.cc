// The download manager against real servers on loopback: nginx for plain
// transfers, entity tags and ranges, our fault-injecting peer for drops,
// errors, redirects and stalls, tinyproxy for the proxy, and the real
// network module over netvo for parking while offline.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "download-manager.h"
#include "download_jobs.h"
#include "cases.h"
#include "fault_peer.h"
#include "harness.h"
#include "network.h"
#include "proxy_server.h"

namespace {

using dl::Job;

// libcurl's text for CURLE_HTTP_RETURNED_ERROR. The manager puts its own prefix, often with the
// status, in front of it, so the expected messages are built from both parts.
constexpr const char* kHttpErrorText = "HTTP response code said error";

// Rebuilds the entity tag nginx gives a static file: modification time and size in hexadecimal,
// within quotes. A file of 300000 bytes ends in "-493e0". The file must already be written, since
// stat() reads both values from it; if it fails, the zeroed structure gives "0-0" in quotes.
std::string nginx_etag(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  char tag[64];
  snprintf(tag, sizeof tag, "\"%lx-%lx\"", static_cast<unsigned long>(st.st_mtime),
           static_cast<unsigned long>(st.st_size));
  return tag;
}

// Gives each test its own running modules, fault peer and empty directories. nginx is not started
// here; a test that needs it calls serve(), and nginx.url() is of use only after that.
class DownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    modules.up();
    ASSERT_TRUE(peer.start());
  }
  void TearDown() override {
    // The modules go down before the peer stops, so the download manager is no longer initialised
    // when its server disappears.
    modules.down();
    peer.stop();
  }
  // nginx serving files of the given names and contents.
  void serve(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, text] : files) ASSERT_TRUE(cnrtest::write_file(www.file(name), text));
    // Ownership is handed over after the files are written, so that it covers them too. The mode
    // then lets other users enter and list the directory, whichever account nginx reads it with.
    cnrtest::give_to_test_user(www.path());
    chmod(www.path().c_str(), 0755);
    ASSERT_TRUE(nginx.start(www.path()));
  }

  dl::Modules modules;
  cnrtest::FaultPeer peer;
  cnrtest::TempDir www{"cnrwww"};
  cnrtest::TempDir out{"cnrout"};
  cnrtest::HttpServer nginx;
};

TEST_F(DownloadTest, PlainTransfersFromNginxReachTheFileOrTheCallersDescriptor) {
  const std::string video = dl::body(300000);
  serve({{"video.mp4", video}});
  const std::string tag = nginx_etag(www.file("video.mp4"));

  // Into a destination it opens (trailing white space of the name dropped).
  Job to_file(nginx.url("/video.mp4"), out.file("a.mp4") + " \n");
  // Progress has to be asked for before the start; the second job below does not ask and must
  // report none.
  to_file.want_progress();
  ASSERT_TRUE(to_file.start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  ASSERT_TRUE(to_file.wait());
  EXPECT_EQ(to_file.code(), 0) << to_file.message();
  EXPECT_EQ(dl::md5_of_file(out.file("a.mp4")), dl::md5_of(video));
  // The destination in the info is rewritten without the trailing blanks, so a caller reading it
  // afterwards gets the name of the file really written.
  EXPECT_STREQ(to_file.info()->destination, out.file("a.mp4").c_str());
  EXPECT_STREQ(to_file.info()->etag, tag.c_str()) << "the tag the server sent comes back";
  auto progress = to_file.progress();
  ASSERT_FALSE(progress.empty());
  // Each progress entry is a pair of bytes received so far and bytes expected, so a complete
  // transfer ends with two equal numbers.
  EXPECT_EQ(progress.back(), std::make_pair(300000, 300000));
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].first, progress[i].first);

  // Into the caller's descriptor, which stays open; no progress wanted.
  int fd = open(out.file("b.mp4").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  Job to_fd(nginx.url("/video.mp4"));
  // This job has no destination path; the descriptor set here takes its place and remains the
  // caller's to close.
  to_fd.info()->file_descriptor = fd;
  ASSERT_TRUE(to_fd.start(CNR_DOWNLOAD_TYPE_METADATA));
  ASSERT_TRUE(to_fd.wait());
  EXPECT_EQ(to_fd.code(), 0) << to_fd.message();
  // F_GETFD changes nothing and fails on a closed descriptor, which makes it a plain test of
  // whether the manager left it open. It has to come before the test's own close().
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor was closed";
  close(fd);
  EXPECT_EQ(dl::md5_of_file(out.file("b.mp4")), dl::md5_of(video));
  EXPECT_TRUE(to_fd.progress().empty());
  EXPECT_EQ(to_fd.finish_calls(), 1);
}

// The tag of the copy held depends on the file's modification time, so it cannot be written in the
// table. The flag held asks for it to be computed in the test and takes precedence over etag_in.
struct HeldTagCase {
  const char* what;
  bool held;            // the tag nginx gives the file
  const char* etag_in;  // else this one (nullptr: none)
  int code;
  long long size;
};

class HeldTag : public DownloadTest, public testing::WithParamInterface<HeldTagCase> {};

TEST_P(HeldTag, AKnownEntityTagGivesNotModifiedAndAnEmptyFile) {
  const HeldTagCase& c = GetParam();
  serve({{"feed.rss", "<rss>feed</rss>\n"}});
  const std::string tag = nginx_etag(www.file("feed.rss"));
  // The destination starts with 24 bytes of old text, so the size shows whether it was emptied: 0
  // after a 304, and 16, the length of the feed, after a full answer. Old bytes left behind would
  // show as 24.
  ASSERT_TRUE(cnrtest::write_file(out.file("feed.xml"), "old contents of the file"));
  Job job(nginx.url("/feed.rss"), out.file("feed.xml"));
  if (c.held)
    job.info()->etag = g_strdup(tag.c_str());
  else if (c.etag_in != nullptr)
    job.info()->etag = g_strdup(c.etag_in);
  ASSERT_TRUE(job.start(CNR_DOWNLOAD_TYPE_METADATA));
  ASSERT_TRUE(job.wait());
  EXPECT_EQ(job.code(), c.code) << job.message();
  // An unchanged document ends with a nonzero code of its own. Callers have to tell 27 apart from
  // real failures, and must not take the emptied file for new content.
  if (c.code == 27) {
    EXPECT_EQ(job.message(), "HTTP 304 not modified");
  }
  EXPECT_EQ(dl::file_size(out.file("feed.xml")), c.size);
  // The field is input and output at once: whatever tag went in, the server's current one is there
  // at the end, ready for the next request.
  EXPECT_STREQ(job.info()->etag, tag.c_str());
}

INSTANTIATE_TEST_SUITE_P(Tags, HeldTag,
                         testing::Values(HeldTagCase{"tag of the copy held", true, nullptr, 27, 0},
                                         HeldTagCase{"no tag", false, nullptr, 0, 16},
                                         HeldTagCase{"the stored NULL text", false, "(null)", 0,
                                                     16},
                                         HeldTagCase{"another tag", false, "\"0-0\"", 0, 16}),
                         cnrtest::ByWhat());

// An empty etag_in means that no tag is set, and then no If-None-Match may be sent. The tag
// expected afterwards is either the one received or, if that one is refused, the one held before.
struct ConditionalCase {
  const char* what;
  std::string etag_line;  // as the server sends it
  std::string etag_in;
  std::string etag_out;
};

class Conditional : public DownloadTest, public testing::WithParamInterface<ConditionalCase> {};

TEST_P(Conditional, RequestHeadersAndTheTagTaken) {
  const ConditionalCase& c = GetParam();
  cnrtest::PeerRoute r;
  r.body = "fresh";
  r.headers = {c.etag_line};
  peer.route("/tagged", r);
  Job job(peer.url("/tagged"), out.file("t"));
  if (!c.etag_in.empty()) job.info()->etag = g_strdup(c.etag_in.c_str());
  ASSERT_TRUE(job.start(CNR_DOWNLOAD_TYPE_METADATA));
  ASSERT_TRUE(job.wait());
  EXPECT_EQ(job.code(), 0) << job.message();
  EXPECT_STREQ(job.info()->etag, c.etag_out.c_str());
  auto seen = peer.requests("/tagged");
  ASSERT_EQ(seen.size(), 1u);
  // The raw request is compared here, so the header's spelling and line ends are checked and not
  // just its value.
  const std::string& head = seen.back().head;
  if (c.etag_in.empty()) {
    EXPECT_FALSE(seen.back().has("if-none-match"));
  } else {
    EXPECT_NE(head.find("\r\nIf-None-Match: " + c.etag_in + "\r\n"), std::string::npos) << head;
  }
  // The first blank line must be the one that ends the request. An empty header added by mistake
  // would move the first "\r\n\r\n" forward, and the server would take the rest for a body.
  EXPECT_EQ(head.find("\r\n\r\n"), head.size() - 4) << "an empty line inside the request";
  EXPECT_EQ(seen.back().header("user-agent"),
            "Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.8.1.3) Gecko/20061201 "
            "Firefox/2.0.0.3 (Ubuntu-feisty)");
}

// In the last case the received tag holds a control character, so it is dropped and the held "v1"
// stays. Its literal is split in two because a hexadecimal escape takes every hex digit that
// follows, and "\x01b" would be read as one character.
INSTANTIATE_TEST_SUITE_P(Tags, Conditional,
                         testing::Values(ConditionalCase{"name in lower case, blanks around",
                                                         "etag:   \"v2\"  ", "\"v1\"", "\"v2\""},
                                         ConditionalCase{"weak tag", "ETag: W/\"w1\"", "",
                                                         "W/\"w1\""},
                                         ConditionalCase{"control character in the value",
                                                         "ETag: \"a\x01"
                                                         "b\"",
                                                         "\"v1\"", "\"v1\""}),
                         cnrtest::ByWhat());

TEST_F(DownloadTest, AStoredTagWithALineBreakIsNotSentAtAll) {
  cnrtest::PeerRoute r;
  r.body = "x";
  peer.route("/plain", r);
  Job job(peer.url("/plain"), out.file("p"));
  // Sent as it stands, this value would end the If-None-Match line and add a second header. The
  // tag is left out as a whole, not cut at the break, so the request becomes an unconditional one
  // and still succeeds.
  job.info()->etag = g_strdup("\"a\"\r\nX-Injected: 1");
  ASSERT_TRUE(job.start(CNR_DOWNLOAD_TYPE_METADATA));
  ASSERT_TRUE(job.wait());
  EXPECT_EQ(job.code(), 0);
  ASSERT_EQ(peer.requests("/plain").size(), 1u);
  EXPECT_FALSE(peer.requests("/plain")[0].has("x-injected"));
  EXPECT_FALSE(peer.requests("/plain")[0].has("if-none-match"));
}

// The two flags choose who answers the second request: the peer with the rest of the file, nginx
// with the same, or the peer with the whole file from its beginning.
struct ResumeCase {
  const char* what;
  bool honour_range;
  bool via_nginx;  // the resumed request goes to nginx, which answers 206 itself
};

class Resume : public DownloadTest, public testing::WithParamInterface<ResumeCase> {};

TEST_P(Resume, ADroppedTransferResumesFromWhatTheFileHolds) {
  const ResumeCase& c = GetParam();
  const std::string video = dl::body(65536, 3);
  serve({{"clip.mp4", video}});
  cnrtest::PeerRoute r;
  r.body = video;
  // The resume names this tag in If-Range. When nginx answers it, the tag has to be nginx's own
  // for the file, or nginx would see another entity and send the whole file instead of the rest.
  r.etag = c.via_nginx ? nginx_etag(www.file("clip.mp4")) : "\"clip-1\"";
  r.drop_after = 1000;
  r.honour_range = c.honour_range;
  if (c.via_nginx) r.range_upstream_port = nginx.port();
  // nginx finds the file by its path, so the peer's route must carry the same name when the
  // request is passed on.
  const std::string path = c.via_nginx ? "/clip.mp4" : "/clip";
  peer.route(path, r);
  Job job(peer.url(path), out.file("clip"));
  job.want_progress();
  ASSERT_TRUE(job.start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  ASSERT_TRUE(job.wait());
  EXPECT_EQ(job.code(), 0) << job.message();
  EXPECT_EQ(dl::file_size(out.file("clip")), 65536);
  EXPECT_EQ(dl::md5_of_file(out.file("clip")), dl::md5_of(video));
  auto seen = peer.requests(path);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_FALSE(seen[0].has("range"));
  // The peer dropped the first answer after 1000 bytes, numbered 0 to 999, so the resume begins at
  // byte 1000.
  EXPECT_EQ(seen[1].header("range"), "bytes=1000-");
  EXPECT_EQ(seen[1].header("if-range"), r.etag) << "the resume names the entity it continues";
  // Progress goes on from byte 1000 and never counts the whole file twice.
  auto progress = job.progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(65536, 65536));
  for (size_t i = 0; i < progress.size(); ++i) {
    // The total stays that of the whole file even though the resumed answer carries only 65536 -
    // 1000 = 64536 bytes.
    EXPECT_EQ(progress[i].second, 65536);
    // A server that ignores the range makes the file start again, so the count may fall back once;
    // the order is therefore checked only for the cases that honour it.
    if (i > 0 && c.honour_range) {
      EXPECT_LE(progress[i - 1].first, progress[i].first);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, Resume,
                         testing::Values(ResumeCase{"peer honours Range", true, false},
                                         ResumeCase{"nginx answers the range", true, true},
                                         ResumeCase{"peer ignores Range: the file starts again",
                                                    false, false}),
                         cnrtest::ByWhat());

TEST_F(DownloadTest, AServerThatAlwaysDropsIsRetriedOnlyAFewTimes) {
  cnrtest::PeerRoute r;
  r.body = dl::body(8000);
  r.drop_after = 500;
  // Far more drops than the manager has retries, so it is the retry limit that ends this download.
  r.drops = 1000;
  peer.route("/flaky", r);
  Job job(peer.url("/flaky"), out.file("flaky"));
  ASSERT_TRUE(job.start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  ASSERT_TRUE(job.wait(30000));
  EXPECT_EQ(job.code(), 1);
  EXPECT_EQ(job.message(), "Unknown CURL error: Transferred a partial file");
  EXPECT_EQ(peer.requests("/flaky").size(), 6u) << "one transfer and five resumes";
  // Six transfers of 500 bytes each make 3000, well short of the 8000 of the body. A smaller size
  // would mean that a resume had thrown away the bytes before it.
  EXPECT_EQ(dl::file_size(out.file("flaky")), 3000) << "each resume kept what came before";
}

// One answer of the server and the error it must become. The location is a route on the peer, a
// full address or empty, and requests set to 0 leaves their number unchecked.
struct AnswerCase {
  const char* what;
  int status;
  const char* basic_auth;
  const char* location;  // one starting with '/' is on the same server
  bool closed_server;    // nothing listens at the address
  int code;
  std::string message;
  size_t requests;  // the server saw this many (0: any)
};

class Answer : public DownloadTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(Answer, ServerAnswersMapToTheErrorTable) {
  const AnswerCase& c = GetParam();
  cnrtest::PeerRoute r;
  r.status = c.status;
  r.basic_auth = c.basic_auth;
  // The peer's address is known only at run time, so a location beginning with '/' is completed
  // here. An empty one goes through the other branch unchanged.
  if (c.location[0] == '/')
    r.location = peer.url(c.location);
  else
    r.location = c.location;
  peer.route("/answer", r);
  std::string url = peer.url("/answer");
  cnrtest::FaultPeer closed;
  if (c.closed_server) {
    // Starting and stopping a second peer yields an address that was just in use and now has no
    // listener, so the connection is refused.
    ASSERT_TRUE(closed.start());
    url = closed.url("/nobody");
    closed.stop();
  }
  Job job(url, out.file("answer"));
  ASSERT_TRUE(job.start(CNR_DOWNLOAD_TYPE_ICON));
  ASSERT_TRUE(job.wait());
  EXPECT_EQ(job.code(), c.code);
  EXPECT_EQ(job.message(), c.message);
  EXPECT_EQ(job.finish_calls(), 1);
  // The destination may exist after a failure but must be empty: neither the body of an error
  // answer nor the file named by the redirect may end up in it.
  EXPECT_EQ(dl::file_size(out.file("answer")), 0) << "no error page or local file written";
  if (c.requests != 0) {
    EXPECT_EQ(peer.requests("/answer").size(), c.requests);
  }
}

// A 401 has its own code, 14, while other client errors such as 404 share 15. The route that
// redirects to itself is seen 11 times: the first request and ten redirects followed. A redirect
// to a file address ends with 8, the code for a protocol that is not allowed.
INSTANTIATE_TEST_SUITE_P(
    Errors, Answer,
    testing::Values(AnswerCase{"missing", 404, "", "", false, 15,
                               std::string("HTTP client error (404): ") + kHttpErrorText, 0},
                    AnswerCase{"locked", 200, "user:secret", "", false, 14,
                               std::string("HTTP authentication required: ") + kHttpErrorText, 0},
                    AnswerCase{"broken", 500, "", "", false, 13,
                               std::string("HTTP server error (500): ") + kHttpErrorText, 0},
                    AnswerCase{"nobody listens", 200, "", "", true, 12,
                               "Connection failed: Couldn't connect to server", 0},
                    AnswerCase{"redirects are bounded", 302, "", "/answer", false, 1,
                               "Unknown CURL error: Number of redirects hit maximum amount", 11},
                    AnswerCase{"redirect to a local file", 302, "", "file:///etc/hostname", false,
                               8, "Unsupported protocol: Unsupported protocol", 0}),
    cnrtest::ByWhat());

TEST_F(DownloadTest, CredentialsNeverFollowARedirectToAnotherServer) {
  cnrtest::FaultPeer other;
  ASSERT_TRUE(other.start());
  cnrtest::PeerRoute away;
  away.basic_auth = "user:secret";
  away.status = 302;
  away.location = other.url("/elsewhere");
  peer.route("/private", away);
  cnrtest::PeerRoute asks;
  asks.basic_auth = "user:secret";
  asks.body = "secret data";
  other.route("/elsewhere", asks);
  // The copy keeps the status 302 and the demand for credentials, so the two routes differ only in
  // whether the redirect leaves the server.
  cnrtest::PeerRoute near = away;
  near.location = peer.url("/inside");
  peer.route("/private-near", near);
  peer.route("/inside", asks);
  // The Authorization value a request carries when the credentials set on the jobs below are sent.
  const std::string expected = "Basic dXNlcjpzZWNyZXQ=";

  Job job(peer.url("/private"), out.file("private"));
  job.info()->httpauth_usrpwd = g_strdup("user:secret");
  ASSERT_TRUE(job.start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  ASSERT_TRUE(job.wait());
  // The second server also demands credentials and gets none, so the download fails with 14. Code
  // 0 here would mean that they had been passed along.
  EXPECT_EQ(job.code(), 14) << job.message();
  bool sent_to_origin = false;
  // One request with the credentials is enough, since a client may first ask without them and
  // repeat the request after the 401.
  for (const auto& r : peer.requests("/private"))
    sent_to_origin |= r.header("authorization") == expected;
  EXPECT_TRUE(sent_to_origin);
  // Without this the loop below would pass on an empty list and prove nothing about the redirect.
  ASSERT_FALSE(other.requests("/elsewhere").empty()) << "the redirect was followed";
  for (const auto& r : other.requests("/elsewhere")) EXPECT_FALSE(r.has("authorization"));

  // On the same server they are used again.
  Job same(peer.url("/private-near"), out.file("near"));
  same.info()->httpauth_usrpwd = g_strdup("user:secret");
  ASSERT_TRUE(same.start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  ASSERT_TRUE(same.wait());
  EXPECT_EQ(same.code(), 0) << same.message();
  EXPECT_EQ(cnrtest::read_file(out.file("near")).value_or(""), "secret data");
  other.stop();
}

// The header is a complete line as the server sends it; suggested is the name that must come out
// of it, or nullptr when nothing usable is left.
struct FileNameCase {
  const char* what;
  const char* header;
  const char* suggested;  // nullptr: none
};

class ServerFileName : public DownloadTest, public testing::WithParamInterface<FileNameCase> {};

TEST_P(ServerFileName, IsKeptApartAndMadeSafe) {
  const FileNameCase& c = GetParam();
  cnrtest::PeerRoute r;
  r.body = "video bytes";
  r.headers = {c.header};
  peer.route("/named", r);
  Job job(peer.url("/named"), out.file(".partial"));
  ASSERT_TRUE(job.start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  ASSERT_TRUE(job.wait());
  EXPECT_EQ(job.code(), 0) << job.message();
  // The server's name goes to suggested_name and leaves the destination alone. Whether the file is
  // renamed to it is up to the caller.
  EXPECT_STREQ(job.info()->destination, out.file(".partial").c_str());
  EXPECT_STREQ(job.info()->suggested_name, c.suggested);
  EXPECT_EQ(cnrtest::read_file(out.file(".partial")).value_or(""), "video bytes");
}

// Only the part after the last slash or backslash counts, and a name that is hidden or made of
// dots gives none. The encoded form wins over the plain one, with %C3%A4 becoming the two UTF-8
// bytes of one letter. In "my-video (1).mp4" the hyphen and the parentheses turn into underscores,
// while the space and the dot stay.
INSTANTIATE_TEST_SUITE_P(
    Names, ServerFileName,
    testing::Values(
        FileNameCase{"parent folders",
                     "Content-Disposition: attachment; filename=\"../../etc/passwd\"", "passwd"},
        FileNameCase{"absolute hidden file",
                     "Content-Disposition: attachment; filename=/home/user/.bashrc", nullptr},
        FileNameCase{"backslash folders",
                     "Content-Disposition: attachment; filename=\"..\\\\..\\\\win.ini\"",
                     "win.ini"},
        FileNameCase{"encoded name before the plain one",
                     "Content-Disposition: attachment; filename*=UTF-8''n%C3%A4me%20x.mp4; "
                     "filename=\"plain.mp4\"",
                     "n\xc3\xa4me x.mp4"},
        FileNameCase{"only dots", "Content-Disposition: inline; filename=\"..\"", nullptr},
        FileNameCase{"lower case header, odd characters",
                     "content-disposition: attachment; filename=\"my-video (1).mp4\"",
                     "my_video _1_.mp4"}),
    cnrtest::ByWhat());

// A redirect names the file by the last part of its address.
TEST_F(DownloadTest, ARedirectNamesTheFileByTheLastPartOfItsAddress) {
  cnrtest::PeerRoute target;
  target.body = "moved bytes";
  peer.route("/videos/clip%20one.mp4", target);
  cnrtest::PeerRoute go;
  go.status = 302;
  // No Content-Disposition is sent here, so the name can come only from this address. Its %20 is
  // decoded, which gives "clip one.mp4" with a space.
  go.location = peer.url("/videos/clip%20one.mp4");
  peer.route("/go", go);
  Job job(peer.url("/go"), out.file(".partial"));
  ASSERT_TRUE(job.start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  ASSERT_TRUE(job.wait());
  EXPECT_EQ(job.code(), 0) << job.message();
  EXPECT_STREQ(job.info()->destination, out.file(".partial").c_str());
  EXPECT_STREQ(job.info()->suggested_name, "clip one.mp4");
  EXPECT_EQ(cnrtest::read_file(out.file(".partial")).value_or(""), "moved bytes");
}

// The type is an int so that the table can hold a value outside the enumeration. An empty source
// stands for the peer's working route, which leaves the other fields as the sole cause of the
// failure.
struct BadInputCase {
  const char* what;
  const char* source;  // "" : a route on the peer that would answer
  bool missing_dir;    // the destination is in a folder that does not exist
  guint32 mmc_id;
  int type;
  int code;
  const char* message;  // the destination's name follows when missing_dir
};

class BadInput : public DownloadTest, public testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInput, FailsAtStartWithoutCallbackOrWrite) {
  const BadInputCase& c = GetParam();
  cnrtest::PeerRoute r;
  r.body = "data";
  peer.route("/ok", r);
  const std::string keep = out.file("keep");
  const std::string missing_dir = out.file("no/such/dir/file");
  // The file exists with contents before the start, so opening or truncating it before the checks
  // are done would show as lost text.
  ASSERT_TRUE(cnrtest::write_file(keep, "precious"));
  Job job(c.source[0] != '\0' ? c.source : peer.url("/ok"), c.missing_dir ? missing_dir : keep);
  job.info()->mmc_id = c.mmc_id;
  GError* error = nullptr;
  EXPECT_FALSE(job.start(static_cast<CNRDownloadType>(c.type), &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, CNR_DOWNLOAD_ERROR);
  EXPECT_EQ(error->code, c.code);
  // Only the message about the destination ends with a path, so it is appended for that case and
  // nothing for the others.
  EXPECT_EQ(std::string(error->message), c.message + (c.missing_dir ? missing_dir : ""));
  g_error_free(error);
  EXPECT_EQ(cnrtest::read_file(keep).value_or(""), "precious");
  EXPECT_FALSE(cnrtest::file_exists(missing_dir));
  // The main loop runs for a while so that a callback or a request that came late would still be
  // counted by the two checks below.
  dl::pump_for(300);
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_EQ(job.finish_calls(), 0);
}

// Each case is refused before any transfer begins: the address, the protocol, the destination, the
// card and the type are checked at the start. A file address fails as an unsupported protocol here
// because allow_local_file is not set.
INSTANTIATE_TEST_SUITE_P(
    Start, BadInput,
    testing::Values(
        BadInputCase{"malformed address", "http://", false, CNR_DOWNLOAD_NO_MMC_CHECK, 1, 9,
                     "URL malformatted: URL using bad/illegal format or missing URL"},
        BadInputCase{"no scheme", "just some words", false, CNR_DOWNLOAD_NO_MMC_CHECK, 1, 9,
                     "URL malformatted: URL using bad/illegal format or missing URL"},
        BadInputCase{"unknown scheme", "gopher://127.0.0.1/x", false, CNR_DOWNLOAD_NO_MMC_CHECK, 1,
                     8, "Unsupported protocol: Unsupported protocol"},
        BadInputCase{"local file not asked for", "file:///etc/hostname", false,
                     CNR_DOWNLOAD_NO_MMC_CHECK, 1, 8, "Unsupported protocol: Unsupported protocol"},
        BadInputCase{"destination cannot be opened", "", true, CNR_DOWNLOAD_NO_MMC_CHECK, 2, 5,
                     "Unable to open destination file:"},
        BadInputCase{"card that is not inserted", "", false, 123456u, 2, 2,
                     "Given MMC ID don't match with current one"},
        BadInputCase{"type outside the three", "", false, CNR_DOWNLOAD_NO_MMC_CHECK, 3, 24,
                     "Invalid type of download"}),
    cnrtest::ByWhat());

TEST_F(DownloadTest, StartingBeforeTheManagerIsInitialisedFails) {
  cnrtest::PeerRoute r;
  r.body = "data";
  peer.route("/ok", r);
  const std::string keep = out.file("keep");
  // The fixture has already brought the modules up, so they are taken down to reach the state
  // under test, and brought up again at the end because TearDown() takes them down once more.
  modules.down();
  Job late(peer.url("/ok"), keep);
  GError* error = nullptr;
  EXPECT_FALSE(late.start(CNR_DOWNLOAD_TYPE_ICON, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, 6);
  EXPECT_STREQ(error->message, "Download manager not initialized: call cnr_download_initialize()");
  g_error_free(error);
  modules.up();
}

TEST_F(DownloadTest, OfflineDownloadsWaitForTheConnectionAndLocalFilesDoNot) {
  cnrtest::PeerRoute r;
  r.body = dl::body(5000);
  peer.route("/later", r);
  ASSERT_TRUE(cnrtest::write_file(out.file("guide.xml"), "<tv/>"));
  // Going offline comes before the starts, so these downloads are parked from the beginning. A
  // transfer already running when the network goes away ends with an error instead.
  dl::go_offline();

  Job parked(peer.url("/later"), out.file("later"));
  ASSERT_TRUE(parked.start(CNR_DOWNLOAD_TYPE_METADATA));
  Job stopped(peer.url("/later"), out.file("stopped"));
  ASSERT_TRUE(stopped.start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  Job local("file://" + out.file("guide.xml"), out.file("guide-copy.xml"));
  // File addresses have to be allowed for each download; without this flag the start fails with
  // code 8. As no network is needed, the copy runs while offline.
  local.info()->allow_local_file = TRUE;
  ASSERT_TRUE(local.start(CNR_DOWNLOAD_TYPE_METADATA));
  ASSERT_TRUE(local.wait());
  EXPECT_EQ(local.code(), 0) << local.message();
  EXPECT_EQ(cnrtest::read_file(out.file("guide-copy.xml")).value_or(""), "<tv/>");

  // A parked download that is stopped ends at once, still offline.
  cnr_download_stop(stopped.info(), nullptr);
  // The connection is still down here, so a stop that took effect only once the parked download
  // ran would time out.
  ASSERT_TRUE(stopped.wait(5000));
  EXPECT_EQ(stopped.code(), 7);
  EXPECT_EQ(stopped.message(), "Stopped by user");

  // Gives the parked download time to make a wrong attempt before the checks that it has neither
  // finished nor reached the server.
  dl::pump_for(400);
  EXPECT_FALSE(parked.finished());
  EXPECT_TRUE(peer.requests().empty()) << "nothing was attempted while offline";

  dl::go_online();
  ASSERT_TRUE(parked.wait());
  EXPECT_EQ(parked.code(), 0) << parked.message();
  EXPECT_EQ(dl::md5_of_file(out.file("later")), dl::md5_of(r.body));
  // A single request shows that the parked download ran once and that the stopped one was not
  // revived by the connection.
  EXPECT_EQ(peer.requests("/later").size(), 1u);
}

TEST_F(DownloadTest, StopsAndLostNetworkEndTransfers) {
  cnrtest::PeerRoute stall;
  // The stalled route keeps the transfer waiting with no data coming, so the stop cannot rely on
  // arriving bytes to be noticed.
  stall.stall = true;
  peer.route("/stall", stall);
  cnrtest::PeerRoute slow;
  slow.body = dl::body(200000);
  // The delay between chunks stretches the 200000 bytes enough for the network to go away while
  // the transfer is under way.
  slow.chunk_delay_ms = 20;
  peer.route("/slow", slow);

  // Stopping an unknown download does nothing.
  CNRDownloadInfo stranger{};
  EXPECT_FALSE(cnr_download_stop(&stranger, nullptr));

  Job quiet(peer.url("/stall"), out.file("quiet"));
  ASSERT_TRUE(quiet.start(CNR_DOWNLOAD_TYPE_METADATA));
  // Waiting until the server has the request makes sure that the stop meets a transfer in progress
  // and not one still in the queue.
  ASSERT_TRUE(peer.wait_requests(1));
  cnr_download_stop(quiet.info(), nullptr);
  ASSERT_TRUE(quiet.wait(5000)) << "a stalled server holds a stopped download";
  EXPECT_EQ(quiet.code(), 7);
  EXPECT_EQ(quiet.message(), "Stopped by user");
  // Once the finish callback has come the manager no longer knows the download, so a second stop
  // changes nothing and returns FALSE.
  EXPECT_FALSE(cnr_download_stop(quiet.info(), nullptr)) << "a finished download is unknown";

  Job moving(peer.url("/slow"), out.file("moving"));
  moving.want_progress();
  ASSERT_TRUE(moving.start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  // Progress comes with the headers already; wait for bytes in the file.
  ASSERT_TRUE(dl::pump_until([&] { return dl::file_size(out.file("moving")) > 0; }));
  dl::go_offline();
  ASSERT_TRUE(moving.wait());
  EXPECT_EQ(moving.code(), 25);
  EXPECT_EQ(moving.message(), "Network disconnected");
  // The two bounds together show that the transfer was cut in the middle: something was written
  // and kept, but not the whole body.
  EXPECT_GT(dl::file_size(out.file("moving")), 0) << "the partial file stays for the caller";
  EXPECT_LT(dl::file_size(out.file("moving")), 200000);
}

// Each download type has its own pool, and threads is the number of transfers of that type that
// may run at once.
struct PoolCase {
  const char* what;
  CNRDownloadType type;
  int threads;
};

class Pool : public DownloadTest, public testing::WithParamInterface<PoolCase> {};

TEST_P(Pool, RunsAtMostItsThreads) {
  const PoolCase& c = GetParam();
  cnrtest::PeerRoute stall;
  stall.stall = true;
  peer.route("/stall", stall);
  std::vector<std::unique_ptr<Job>> jobs;
  // The bound is inclusive, so one job more than the pool has threads is started. For icons that
  // makes three jobs, of which two reach the server and one waits.
  for (int i = 0; i <= c.threads; ++i) {
    jobs.push_back(std::make_unique<Job>(peer.url("/stall"), out.file("s" + std::to_string(i))));
    ASSERT_TRUE(jobs.back()->start(c.type));
  }
  ASSERT_TRUE(dl::pump_until([&] { return peer.open_responses() == c.threads; }));
  // The pool is full at this point; the extra time lets a surplus transfer show itself. The
  // request count is checked as well, since it also catches one that was opened and closed again
  // in between.
  dl::pump_for(300);
  EXPECT_EQ(peer.open_responses(), c.threads);
  EXPECT_EQ(peer.requests().size(), static_cast<size_t>(c.threads));
  // The stops reach the waiting job too, and it must end with the same code as the running ones
  // although it never sent a request.
  for (auto& j : jobs) cnr_download_stop(j->info(), nullptr);
  for (auto& j : jobs) {
    ASSERT_TRUE(j->wait(5000));
    EXPECT_EQ(j->code(), 7);
  }
  ASSERT_TRUE(dl::pump_until([&] { return peer.open_responses() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Threads, Pool,
                         testing::Values(PoolCase{"icons", CNR_DOWNLOAD_TYPE_ICON, 2},
                                         PoolCase{"metadata", CNR_DOWNLOAD_TYPE_METADATA, 1},
                                         PoolCase{"program content",
                                                  CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT, 5}),
                         cnrtest::ByWhat());

// Shutting down delivers no finish callback, neither for interrupted transfers nor for queued
// ones, so a caller waiting for one has to be released by other means.
TEST_F(DownloadTest, ShutdownInterruptsTransfersAndDropsQueuedWork) {
  cnrtest::PeerRoute stall;
  stall.stall = true;
  peer.route("/stall", stall);
  std::vector<std::unique_ptr<Job>> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.push_back(std::make_unique<Job>(peer.url("/stall"), out.file("m" + std::to_string(i))));
    ASSERT_TRUE(jobs.back()->start(CNR_DOWNLOAD_TYPE_METADATA));
  }
  jobs.push_back(std::make_unique<Job>(peer.url("/stall"), out.file("icon")));
  ASSERT_TRUE(jobs.back()->start(CNR_DOWNLOAD_TYPE_ICON));
  // Of the four metadata jobs one runs and three wait, as that pool has a single thread. With the
  // icon job from the other pool this makes two open responses.
  ASSERT_TRUE(dl::pump_until([&] { return peer.open_responses() == 2; }));

  gint64 t0 = g_get_monotonic_time();
  cnr_download_deinitialize();
  // The stalled server would never end its answers, so a shutdown that waited for the transfers
  // would hang here instead of returning within five seconds.
  EXPECT_LT(g_get_monotonic_time() - t0, 5 * G_TIME_SPAN_SECOND);
  for (auto& j : jobs) {
    EXPECT_EQ(j->finish_calls(), 0);
    j->abandon();
  }
  dl::pump_for(100);
  // Restores the state that TearDown() expects, after the main loop has had time to run what the
  // shutdown may have left in it.
  cnr_download_initialize();
}

// The credentials are those the job gives the proxy, with nullptr for none. The message is
// compared only when the code is not 0.
struct ProxyCase {
  const char* what;
  const char* credentials;
  int code;
  std::string message;
};

class Proxy : public DownloadTest, public testing::WithParamInterface<ProxyCase> {};

TEST_P(Proxy, AddressAndCredentialsAreUsed) {
  const ProxyCase& c = GetParam();
  cnrtest::ProxyServer proxy;
  // The test is skipped, not failed, on a machine where the proxy cannot be started.
  if (!proxy.start("viewer", "pa55")) GTEST_SKIP() << "tinyproxy is not available";
  cnrtest::PeerRoute r;
  r.body = "through the proxy";
  peer.route("/via", r);
  Job job(peer.url("/via"), out.file("via"));
  job.info()->proxy_address = g_strdup(proxy.address().c_str());
  if (c.credentials != nullptr) job.info()->proxy_usrpwd = g_strdup(c.credentials);
  ASSERT_TRUE(job.start(CNR_DOWNLOAD_TYPE_METADATA));
  ASSERT_TRUE(job.wait());
  EXPECT_EQ(job.code(), c.code) << job.message();
  auto seen = peer.requests("/via");
  if (c.code == 0) {
    EXPECT_EQ(cnrtest::read_file(out.file("via")).value_or(""), "through the proxy");
    ASSERT_EQ(seen.size(), 1u);
    // The Via header is added by the proxy, so it proves that the request took that way and did
    // not go to the server directly.
    EXPECT_NE(seen.back().header("via").find("tinyproxy"), std::string::npos);
    EXPECT_FALSE(seen.back().has("proxy-authorization")) << "proxy credentials went past it";
  } else {
    EXPECT_EQ(job.message(), c.message);
    EXPECT_TRUE(seen.empty()) << "the proxy refused to forward";
  }
}

// tinyproxy answers wrong credentials with 401 and missing ones with 407.
INSTANTIATE_TEST_SUITE_P(
    Credentials, Proxy,
    testing::Values(ProxyCase{"right credentials", "viewer:pa55", 0, ""},
                    ProxyCase{"wrong credentials", "viewer:wrong", 14,
                              std::string("HTTP authentication required: ") + kHttpErrorText},
                    ProxyCase{"no credentials", nullptr, 15,
                              std::string("HTTP client error (407): ") + kHttpErrorText}),
    cnrtest::ByWhat());

}  // namespace

namespace {

// A server that never ends its body or trickles it must not fill the disk
// nor hold the only metadata thread.
struct BoundCase {
  // The bounds below it are copied into the download's info, and 0 switches a bound off, so each
  // case can set the one it tests and leave the others out.
  const char* name;
  cnrtest::PeerRoute route;
  guint64 max_bytes;
  guint deadline_s;
  guint min_speed, min_speed_time_s;
  int code;
  const char* says;
};

cnrtest::PeerRoute endless(int byte_delay_ms) {
  cnrtest::PeerRoute r;
  r.body = "<rss version=\"2.0\"><channel><title>endless</title>" + std::string(4096, ' ');
  r.endless = true;
  // The delay decides which bound is met: at 0 the body grows as fast as it can be sent and meets
  // the size cap, while a long delay keeps it tiny and meets the limits on speed or time.
  r.byte_delay_ms = byte_delay_ms;
  return r;
}

cnrtest::PeerRoute long_body() {
  cnrtest::PeerRoute r;
  // 200 * 1024 is 204800 bytes, about three times the cap of 65536 it is used with. Unlike the
  // endless body this one has an end, so its length can be known from the start.
  r.body = std::string(200 * 1024, 'x');
  return r;
}

// gtest finds this by argument-dependent lookup and prints the case's name; without it a failure
// would show the structure as raw bytes.
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class BoundedDownload : public DownloadTest, public testing::WithParamInterface<BoundCase> {};

TEST_P(BoundedDownload, EndsWithAClearErrorInTime) {
  const BoundCase& c = GetParam();
  peer.route("/feed", c.route);
  Job job(peer.url("/feed"), out.file("feed.xml"));
  job.info()->max_bytes = c.max_bytes;
  job.info()->deadline_s = c.deadline_s;
  job.info()->min_speed = c.min_speed;
  job.info()->min_speed_time_s = c.min_speed_time_s;
  gint64 start = g_get_monotonic_time();
  ASSERT_TRUE(job.start(CNR_DOWNLOAD_TYPE_METADATA));
  ASSERT_TRUE(job.wait(10000));
  // The bounds in the table are at most two seconds, so six leave room for a slow machine and
  // still catch a download that ran on until the wait gave up.
  EXPECT_LT(g_get_monotonic_time() - start, 6 * G_USEC_PER_SEC);
  EXPECT_EQ(job.code(), c.code) << job.message();
  EXPECT_NE(job.message().find(c.says), std::string::npos) << job.message();
  // The cap holds for what is written and not just for what is reported, so the file may never be
  // larger than max_bytes, not even by the last chunk.
  if (c.max_bytes != 0) {
    EXPECT_LE(dl::file_size(out.file("feed.xml")), static_cast<long long>(c.max_bytes));
  }
  // An error alone is not enough: the endless answer has to be closed on the server's side too, or
  // the connection would go on after the download was reported as ended.
  EXPECT_TRUE(cnrtest::eventually([&] { return peer.open_responses() == 0; }, 5000))
      << "the connection was let go";
}

TEST_F(DownloadTest, FeedRequestsAskForCompressionAndSendBothValidators) {
  cnrtest::PeerRoute feed;
  feed.body = "<rss/>";
  feed.headers = {"Last-Modified: Tue, 15 Dec 2026 19:00:00 GMT",
                  "Cache-Control: no-transform, max-age=600"};
  peer.route("/feed", feed);
  Job asked(peer.url("/feed"), out.file("a"));
  // Compression and the date check are asked for per download. The second job sets neither, and
  // its request must carry neither header.
  asked.info()->accept_encoding = TRUE;
  asked.info()->etag = g_strdup("\"v1\"");
  asked.info()->if_modified_since = curl_getdate("Mon, 14 Dec 2026 10:00:00 GMT", nullptr);
  ASSERT_TRUE(asked.start(CNR_DOWNLOAD_TYPE_METADATA));
  ASSERT_TRUE(asked.wait());
  EXPECT_EQ(asked.code(), 0) << asked.message();
  Job plain(peer.url("/feed"), out.file("b"));
  ASSERT_TRUE(plain.start(CNR_DOWNLOAD_TYPE_PROGRAM_CONTENT));
  ASSERT_TRUE(plain.wait());
  // The jobs ran one after the other, so the first request belongs to asked and the second to
  // plain.
  auto requests = peer.requests("/feed");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].header("accept-encoding").find("gzip"), std::string::npos);
  EXPECT_EQ(requests[0].header("if-none-match"), "\"v1\"");
  EXPECT_EQ(requests[0].header("if-modified-since"), "Mon, 14 Dec 2026 10:00:00 GMT");
  EXPECT_FALSE(requests[1].has("accept-encoding")) << "videos are fetched as they are";
  EXPECT_FALSE(requests[1].has("if-modified-since"));
  // What the server said comes back for the next request and the schedule.
  EXPECT_EQ(asked.info()->last_modified, curl_getdate("Tue, 15 Dec 2026 19:00:00 GMT", nullptr));
  // The clock is read after both downloads, while fresh_until was set during the first as its time
  // plus the max-age of 600. It can therefore be at most now + 600, and the lower bound allows ten
  // seconds to have passed since.
  gint64 now = static_cast<gint64>(time(nullptr));
  EXPECT_GE(asked.info()->fresh_until, now + 590);
  EXPECT_LE(asked.info()->fresh_until, now + 600);
}

// The slow server sends about one byte a second. With a floor of 1024 over two seconds it ends as
// too slow; with the floor at 0 nothing objects to the speed, and the two-second deadline ends it
// instead. Both share one error code, so the message text tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Bounds, BoundedDownload,
    testing::Values(BoundCase{"EndlessBody", endless(0), 64 * 1024, 0, 0, 0,
                              CNR_DOWNLOAD_ERROR_TOO_LARGE, "Download larger than 65536 bytes"},
                    BoundCase{"LengthAboveTheCap", long_body(), 64 * 1024, 0, 0, 0,
                              CNR_DOWNLOAD_ERROR_TOO_LARGE, "Download larger than"},
                    BoundCase{"AByteEvery900msUnderTheSpeedFloor", endless(900), 0, 0, 1024, 2,
                              CNR_DOWNLOAD_ERROR_TIMEOUT, "too slow"},
                    BoundCase{"AByteEvery900msPastTheDeadline", endless(900), 0, 2, 0, 0,
                              CNR_DOWNLOAD_ERROR_TIMEOUT, "not done within 2 s"}),
    [](const testing::TestParamInfo<BoundCase>& i) { return std::string(i.param.name); });

}  // namespace
