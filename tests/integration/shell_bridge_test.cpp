/*
 * Drives the shell's HTTP bridge as a page would and checks what comes back: status codes, content
 * types, error texts and JSON values. Each test builds its own BridgeHarness and takes port and
 * token from it. Commands go through h.invoke, whose answers json_value and json_error take apart;
 * pages and hand-made headers go through h.request. The event tests open an EventStream with the
 * token in the query and wait for the ready line before they emit or stop anything. Messages are
 * compared as literal text, so rewording one in the shell breaks the test that names it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <thread>

#include "core/job.h"
#include "core/version.h"
#include "shell/assets.h"
#include "support/shell_support.h"

namespace lm {
namespace {

using testing::BridgeHarness;
using testing::EventStream;
using testing::HttpAnswer;
using testing::json_error;
using testing::json_value;

TEST(Bridge, ServesTheCompiledInPage) {
  BridgeHarness h;
  const HttpAnswer root = h.request("GET", "/", {});
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.content_type, "text/html; charset=utf-8");
  const auto& assets = ui_assets();
  // The expected page comes from the compiled-in asset table, so editing the page does not break
  // this test. The iterator is dereferenced below, hence the ASSERT that the entry exists.
  const auto index = std::find_if(assets.begin(), assets.end(), [](const Asset& a) { return a.path == "index.html"; });
  ASSERT_NE(index, assets.end());
  EXPECT_EQ(root.body, index->bytes);
  // The query takes no part in the lookup: "/index.html?token=x" gives the same bytes as "/", and
  // neither request sends a token header.
  EXPECT_EQ(h.request("GET", "/index.html?token=x", {}).body, index->bytes);
  // The asset name is the path without its leading slash, and the error text shows it that way:
  // "/nothing-here.js" is reported as "nothing-here.js".
  const HttpAnswer missing = h.request("GET", "/nothing-here.js", {});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json_error(missing), "找不到页面资源：nothing-here.js");
  // The extension decides the type whatever its case, so "main.JS" counts as script. A name
  // without an extension, such as "LICENSE", falls back to plain bytes.
  EXPECT_EQ(asset_content_type("app/main.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(asset_content_type("style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(asset_content_type("icon.png"), "image/png");
  EXPECT_EQ(asset_content_type("LICENSE"), "application/octet-stream");
}

// Another program (of this user or any other) binding the bridge's address with every sharing
// option there is would receive some of the page's requests, token included: it must fail,
// and so must a second bridge asked for the same port.
TEST(Bridge, NoOtherSocketCanShareTheListeningPort) {
  BridgeHarness h;
  const int port = h.bridge->port();
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(other, 0);
  int yes = 1;
  // Both options must be set before bind, which is the call that looks at them.
  ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes), 0);
  ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // errno belongs to the bind just above; it has to be read before close, which may overwrite it.
  EXPECT_EQ(errno, EADDRINUSE);
  ::close(other);

  // An empty command table is enough, because the second bridge must fail at start and never gets
  // to dispatch a command.
  CommandTable table;
  CommandRunner runner(table);
  const auto second = Bridge::start(runner, std::make_shared<EventHub>(), {.port = port});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text, "无法监听 127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(json_value(h.invoke("cancel_job", "{}")), false);  // the first one still serves
}

TEST(Bridge, RefusesWrongHostOriginOrToken) {
  BridgeHarness h;
  const std::string port = std::to_string(h.bridge->port());
  std::string wrong_token = h.bridge->token();
  // Only the last character changes, to one that surely differs: a token ending in "a" or "1" now
  // ends in "0", one ending in "0" now ends in "1". Length and all other characters stay right, so
  // a comparison that stops early would let it pass.
  wrong_token.back() = wrong_token.back() == '0' ? '1' : '0';
  // One request that must be refused, with the exact status and error text; name only labels a
  // failure.
  struct Case {
    const char* name;
    std::string method, path;
    httplib::Headers headers;
    int status;
    const char* error;
  };
  const std::string invoke = "/api/invoke/save_config";
  const std::string token = h.bridge->token();
  // The host and origin cases on the invoke path carry the right token, so their 403 can come only
  // from the Host or Origin header. The page itself needs no token but still needs a matching
  // Host. An origin with the right address and the next port number counts as foreign.
  const Case cases[] = {
      {"no token", "POST", invoke, {}, 401, "未授权"},
      {"wrong token", "POST", invoke, {{"X-Lumerra-Token", wrong_token}}, 401, "未授权"},
      {"short token", "POST", invoke, {{"X-Lumerra-Token", token.substr(1)}}, 401, "未授权"},
      {"empty token", "POST", invoke, {{"X-Lumerra-Token", ""}}, 401, "未授权"},
      {"foreign host", "POST", invoke, {{"X-Lumerra-Token", token}, {"Host", "evil.example:" + port}}, 403,
       "禁止访问：主机名不符"},
      {"host without port", "POST", invoke, {{"X-Lumerra-Token", token}, {"Host", "127.0.0.1"}}, 403,
       "禁止访问：主机名不符"},
      {"page on a foreign host", "GET", "/", {{"Host", "attacker.test:" + port}}, 403, "禁止访问：主机名不符"},
      {"foreign origin", "POST", invoke, {{"X-Lumerra-Token", token}, {"Origin", "http://evil.example"}}, 403,
       "禁止跨域访问"},
      {"null origin", "POST", invoke, {{"X-Lumerra-Token", token}, {"Origin", "null"}}, 403, "禁止跨域访问"},
      {"other port origin", "POST", invoke,
       {{"X-Lumerra-Token", token}, {"Origin", "http://127.0.0.1:" + std::to_string(h.bridge->port() + 1)}}, 403,
       "禁止跨域访问"},
      {"events without token", "GET", "/api/events", {}, 401, "未授权"},
      {"events with wrong token", "GET", "/api/events?token=" + wrong_token, {}, 401, "未授权"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body is one that save_config accepts, so a call that slipped past the checks would leave
    // a settings file behind for the check after the loop to find.
    const HttpAnswer answer = h.request(c.method, c.path, c.headers, R"({"cfg":{"x":1}})");
    EXPECT_EQ(answer.status, c.status);
    // The whole body is compared, so a refusal may carry nothing beyond the ok flag and the
    // message.
    EXPECT_EQ(answer.body, std::string(R"({"ok":false,"error":")") + c.error + "\"}");
  }
  // None of the refused calls wrote the settings.
  EXPECT_FALSE(std::filesystem::exists(h.appdata.path() + "/Lumerra/lumerra.json"));
  // The same call with the page's own origin, and under the name localhost, goes through.
  for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port}) {
    const HttpAnswer ok = h.request("POST", invoke,
                                    {{"X-Lumerra-Token", token}, {"Host", host}, {"Origin", "http://" + host}},
                                    R"({"cfg":{"x":1}})");
    EXPECT_EQ(ok.status, 200) << ok.body;
    // save_config answers the path of the file it wrote; a string therefore shows that the command
    // ran, not just that the request was let in.
    EXPECT_TRUE(json_value(ok).is_string());
  }
}

TEST(Bridge, BadCallsGetTheShellsErrorAndTheBridgeKeepsServing) {
  BridgeHarness h;
  // error_start is only the beginning of the message, which leaves room for details after it, such
  // as where the parser stopped.
  struct Case {
    const char* name;
    std::string command, body;
    int status;
    std::string error_start;
  };
  // A repeated key is refused by name at the top level and inside cfg, instead of one of its
  // values being dropped silently. The huge body is 2 * 1024 * 1024 = 2097152 characters plus 10
  // of JSON around them, and must get 413 rather than a parse error.
  const Case cases[] = {
      {"malformed JSON", "scan_dir", R"({"path": )", 400, "JSON 格式错误"},
      {"not JSON at all", "get_env", "hello", 400, "JSON 格式错误"},
      {"duplicate key", "save_config", R"({"cfg":{"a":1},"cfg":{"a":2}})", 400, "JSON 中的键重复：cfg"},
      {"nested duplicate key", "save_config", R"({"cfg":{"a":1,"a":2}})", 400, "JSON 中的键重复：a"},
      {"unknown command", "format_disk", "{}", 404, "未知命令：format_disk"},
      {"wrong type", "scan_dir", R"({"path":42})", 400, "命令 scan_dir 的参数 path 应为文本"},
      {"missing argument", "open_path", "{}", 400, "命令 open_path 缺少参数 path"},
      {"body not an object", "get_env", "[]", 400, "命令 get_env 的参数必须是 JSON 对象"},
      {"huge body", "save_config", R"({"cfg":")" + std::string(2 * 1024 * 1024, 'x') + "\"}", 413, "请求体过大"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = h.invoke(c.command, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body.substr(0, 200);
    // rfind with position 0 can match only at the very start, so a result of 0 means "starts
    // with".
    EXPECT_EQ(json_error(answer).rfind(c.error_start, 0), 0u) << json_error(answer);
  }
  EXPECT_FALSE(std::filesystem::exists(h.appdata.path() + "/Lumerra/lumerra.json"));
  // An empty body counts as no arguments, unlike "hello" and "[]" above. The call also shows that
  // the bridge still answers after all the refusals.
  EXPECT_TRUE(json_value(h.invoke("get_env", "")).is_object());
}

TEST(Bridge, EnvironmentAnswerHasItsMembersInOrder) {
  BridgeHarness h;
  const HttpAnswer answer = h.invoke("get_env", "{}");
  ASSERT_EQ(answer.status, 200);
  // Read with order kept: the page relies on nothing but names, the contract on the order.
  const OJson env = OJson::parse(answer.body)["value"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : env.items()) keys.push_back(key);
  // Comparing the whole list catches a missing, an extra and a moved member alike. A new member of
  // the answer has to be added here at its place.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "exeDir", "dataDir", "tempDir", "configPath", "ffmpeg",
                                            "ffprobe", "ffmpegOk", "ffprobeOk", "imageExts", "audioExts", "effects",
                                            "transitions", "title"}));
  // Written out rather than read from the program, so a change of version has to be made here too.
  EXPECT_EQ(env["version"], "7.7");
  EXPECT_EQ(env["title"], window_title());
  EXPECT_EQ(env["dataDir"], h.appdata.path() + "/Lumerra");
  EXPECT_EQ(env["tempDir"], h.appdata.path() + "/Lumerra/temp");
  EXPECT_EQ(env["configPath"], h.appdata.path() + "/Lumerra/lumerra.json");
  EXPECT_TRUE(env["ffmpegOk"].get<bool>()) << env["ffmpeg"];
  EXPECT_TRUE(env["ffprobeOk"].get<bool>()) << env["ffprobe"];
  EXPECT_EQ(env["imageExts"][0], "jpg");
  EXPECT_EQ(env["audioExts"][0], "mp3");
  // The sizes are asserted because the lines after them index into the arrays, and indexing a
  // const JSON array past its end is undefined.
  ASSERT_EQ(env["effects"].size(), 6u);
  EXPECT_EQ(env["effects"][0].size(), 2u);
  ASSERT_EQ(env["transitions"].size(), 29u);
  EXPECT_EQ(dump_compact(env["transitions"][0]), R"({"id":"","label":"不使用转场"})");
  EXPECT_EQ(dump_compact(env["transitions"][1]), R"({"id":"random","label":"随机（每个接缝换一种）"})");
}

TEST(Bridge, SettingsAndFolderCommandsAnswerTheirShapes) {
  BridgeHarness h;
  const std::string config = h.appdata.path() + "/Lumerra/lumerra.json";
  // With nothing saved yet, loading gives an empty object and not an error.
  EXPECT_EQ(json_value(h.invoke("load_config", "{}")), Json::object());
  EXPECT_EQ(json_value(h.invoke("save_config", R"({"cfg":{"b":1,"a":2,"_radios":{}}})")), config);
  // The file has its keys sorted, whatever order the page sent: "_" sorts before "a" in ASCII, so
  // b, a, _radios becomes _radios, a, b. Indentation is two spaces and no newline ends the file.
  EXPECT_EQ(testing::read_file(config), "{\n  \"_radios\": {},\n  \"a\": 2,\n  \"b\": 1\n}");
  EXPECT_EQ(json_value(h.invoke("load_config", "{}")), Json::parse(R"({"a":2,"b":1,"_radios":{}})"));
  // cfg does not have to be an object; a bare string is saved as well.
  EXPECT_EQ(json_value(h.invoke("save_config", R"({"cfg":"plain"})")), config);

  testing::TempDir material;
  // One byte of content is enough, since the scan sorts files by extension without needing a real
  // picture or sound.
  testing::write_file(material.file("b.jpg"), "x");
  testing::write_file(material.file("a.PNG"), "x");
  testing::write_file(material.file("song.mp3"), "x");
  std::filesystem::create_directories(material.file("sub"));
  // The path is wrapped in quotes and blanks, as a pasted one may be. Both are stripped: the
  // answer's dir is the bare path.
  const HttpAnswer scanned = h.invoke("scan_dir", Json{{"path", " \"" + material.path() + "\" "}}.dump());
  ASSERT_EQ(scanned.status, 200);
  // Both sides are dumped with their order kept, so member order counts too. The images come
  // sorted, a.PNG first although b.jpg was written first, and as full paths, while the subfolder
  // appears by name alone.
  EXPECT_EQ(dump_compact(OJson::parse(scanned.body)["value"]),
            dump_compact(OJson{{"dir", material.path()},
                               {"images", {material.file("a.PNG"), material.file("b.jpg")}},
                               {"audios", {material.file("song.mp3")}},
                               {"subDirs", {"sub"}},
                               {"imageCount", 2},
                               {"audioCount", 1},
                               {"subDirCount", 1}}));
  // An existing file is still no folder. The message shows the path after the quotes are removed.
  EXPECT_EQ(json_error(h.invoke("scan_dir", Json{{"path", "\"" + material.file("b.jpg") + "\""}}.dump())),
            "目录不存在或不可访问: " + material.file("b.jpg"));

  const Json info = json_value(h.invoke("cache_info", "{}"));
  EXPECT_EQ(dump_compact(info), dump_compact(Json{{"dir", h.appdata.path() + "/Lumerra/cache"}, {"files", 0}, {"bytes", 0}}));
  testing::write_file(h.appdata.path() + "/Lumerra/cache/x.mp4", "12345");
  EXPECT_EQ(json_value(h.invoke("cache_info", "{}"))["bytes"], 5);
  // The answer is the number of files removed, here the one five-byte file written above.
  EXPECT_EQ(json_value(h.invoke("clear_cache", "{}")), 1);
}

TEST(Bridge, DesktopAndStatusCommandsAnswerTheirShapes) {
  // Both variables are cleared before the harness is built and, as locals are destroyed in reverse
  // order, restored only after it is gone.
  testing::ScopedEnv no_x("DISPLAY", std::nullopt);
  testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  BridgeHarness h;
  EXPECT_EQ(json_error(h.invoke("pick_folder", R"({"title":"选择图片目录","initial":null})")),
            "无法打开选择文件夹窗口，请直接粘贴路径");
  // Leaving initial out must act the same as sending null.
  EXPECT_EQ(json_error(h.invoke("pick_folder", R"({"title":"选择图片目录"})")),
            "无法打开选择文件夹窗口，请直接粘贴路径");
  EXPECT_EQ(json_error(h.invoke("open_path", R"({"path":"   "})")), "路径为空");
  EXPECT_EQ(json_error(h.invoke("open_path", R"({"path":"/no/such/place"})")), "路径不存在：/no/such/place");
  EXPECT_EQ(json_error(h.invoke("open_external", R"({"url":"HTTPS://x.example"})")), "链接地址不合法");
  EXPECT_TRUE(json_value(h.invoke("open_external", R"({"url":" https://x.example/help "})")).is_null());
  EXPECT_EQ(h.desktop.wait_for_log(1), "xdg-open https://x.example/help\n");
  // With no job running there is nothing to stop, and the answer is false rather than an error.
  EXPECT_EQ(json_value(h.invoke("cancel_job", "{}")), false);

  const HttpAnswer status = h.invoke("ffmpeg_status", "{}");
  ASSERT_EQ(status.status, 200);
  const OJson value = OJson::parse(status.body)["value"];
  std::vector<std::string> keys;
  for (const auto& [key, v] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "ffmpeg", "ffprobe"}));
  EXPECT_EQ(value["ok"], true);
  EXPECT_EQ(value["ffmpeg"], h.backend.tools().ffmpeg);
}

TEST(Bridge, EventsArriveInEmissionOrder) {
  BridgeHarness h;
  EventStream stream(h, "/api/events?token=" + h.bridge->token());
  ASSERT_TRUE(stream.wait_for(": ready\n\n"));
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    const std::string text = "第 " + std::to_string(i) + " 行";
    emit_log(h.hub.get(), i % 2 ? "info" : "warn", text);
    // The expected text uses the hub's own frame function, so this part checks order and
    // completeness, not the format. Even numbers are warnings and odd ones info, which makes
    // neighbouring frames differ in level as well as text.
    expected += EventHub::frame(
        "lm://log", OJson{{"level", i % 2 ? "info" : "warn"}, {"text", text}, {"technical", false}});
  }
  // Emitted last, so its arrival marks the point where all 300 log frames should already be there.
  emit_text(h.hub.get(), "lm://ffmpeg", "下载中 50%");
  ASSERT_TRUE(stream.wait_for("下载中 50%"));
  std::string received = stream.text();
  // Drops the ready line and whatever else precedes the first event.
  received.erase(0, received.find("event:"));
  EXPECT_EQ(received.substr(0, expected.size()), expected);
  // This frame is spelled out by hand and so pins the format: event name, JSON data on one line,
  // then a blank line.
  EXPECT_EQ(received.substr(expected.size()), "event: lm://ffmpeg\ndata: \"下载中 50%\"\n\n");
}

TEST(Bridge, AClientThatLeavesTheStreamIsDropped) {
  BridgeHarness h;
  {
    EventStream stream(h, "/api/events?token=" + h.bridge->token());
    ASSERT_TRUE(stream.wait_for(": ready\n\n"));
    EXPECT_EQ(h.hub->subscriber_count(), 1u);
    stream.disconnect();
    // Gives the server something to write to the connection that was just closed.
    emit_text(h.hub.get(), "lm://update", "bye");
    ASSERT_TRUE(stream.wait_ended());
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A sender notices a closed connection only by writing to it, and the first write may still
  // succeed. The loop therefore keeps emitting, every 50 ms for at most 20 s, until the subscriber
  // is gone.
  while (h.hub->subscriber_count() != 0 && std::chrono::steady_clock::now() < deadline) {
    emit_text(h.hub.get(), "lm://update", "anyone?");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(h.hub->subscriber_count(), 0u);
  EXPECT_TRUE(json_value(h.invoke("cancel_job", "{}")).is_boolean());
}

TEST(Bridge, StoppingEndsOpenStreams) {
  BridgeHarness h;
  EventStream stream(h, "/api/events?token=" + h.bridge->token());
  ASSERT_TRUE(stream.wait_for(": ready\n\n"));
  // Stopped while a client is still subscribed: the open stream must end and not hold up the
  // shutdown.
  h.bridge->stop();
  EXPECT_TRUE(stream.wait_ended());
  // No HTTP answer has status 0, so this means that nothing answered any more.
  EXPECT_EQ(h.request("GET", "/", {}).status, 0);
}

}  // namespace
}  // namespace lm
