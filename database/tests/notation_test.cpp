/*
 * Pins the notation down from both sides with two reference texts, one for a fresh database and
 * one that fills many more fields. The writer has to produce them exactly. The reader gets edited
 * copies, and must either arrive at the same value, seen by writing it again, or refuse with a
 * given message. The last test covers the map of statuses that is kept in memory only.
 */
#include "database/file.h"
#include "testing/sandbox_test.h"

namespace database::interface {
namespace {

using fakes::replaced;
using namespace std::string_literals;

// The "/backup" that the first test passes to fresh() does not occur, as it lives in memory only.
const std::string kFresh =
    R"(V0_4_0(database:(settings:(autostart:false,maxDownloadThreads:4,forceOffline:false),auth:None,base_url:"",)"
    R"(applications:(installDirs:["/games"],gameStatuses:{},gameVersions:{},installedGameVersion:{},)"
    R"(additionalProtonPaths:[],defaultProtonPath:None),cache_dir:"/cache")))";

// Kept apart so that a test can cut it out and see that a missing configuration reads as this
// default.
const std::string kDefaultConfiguration =
    R"(userConfiguration:(launchTemplate:"{}",overrideProtonPath:None,overrideHandler:None,enableUpdates:false),)";

// Order tells lists from maps: additionalProtonPaths keeps b before a, while gameStatuses puts g
// before r although r was added first. In strings é stands as it is, but the no-break space, the
// combining accent and the delete character are escaped by code point.
const std::string kFull =
    R"(V0_4_0(database:(settings:(autostart:true,maxDownloadThreads:0,forceOffline:true),)"
    R"(auth:Some((private:"a\nb",cert:"\t\r\0\\\"\'é\u{a0}\u{301}\u{7f}",client_id:"c",web_token:Some("w"))),)"
    R"(base_url:"https://s/",applications:(installDirs:["/games","D:\\G"],gameStatuses:{"g":(type:"Installed",)"
    R"(install_type:(type:"PartiallyInstalled"),version_id:"v",install_dir:"/games/g",update_available:true),)"
    R"("r":(type:"Remote")},gameVersions:{"v":(gameId:"g",versionId:"v",displayName:Some("One"),versionPath:"p",)"
    R"(onlySetup:false,versionIndex:18446744073709551615,delta:true,)" +
    kDefaultConfiguration +
    R"(launches:[(launchId:"l",name:"Play",command:"run",platform:macOS,umuIdOverride:None,)"
    R"(emulator:Some((launchId:"el",gameId:"eg",versionId:"ev")))],setups:[(command:"setup",platform:Linux)])},)"
    R"(installedGameVersion:{"g":(id:"g",version:"v",targetPlatform:Windows,downloadType:Dlc)},)"
    R"(additionalProtonPaths:["b","a"],defaultProtonPath:Some("p")),cache_dir:"/cache")))";

// The text as it would be saved again, or the reader's error.
std::string reread(const std::string& text) {
  const auto database = read_database_text(text);
  return database ? write_database_text(*database).value() : database.error();
}

struct Edit {
  std::string from, to, outcome = "";
};

TEST(Notation, WritesTheCompactFormWithoutWhatIsInMemoryOnly) {
  Database db = Database::fresh("/games", "/backup", "/cache");
  EXPECT_EQ(write_database_text(db), kFresh);

  db.settings = {true, 0, true};
  // The s suffix keeps the second text whole: as a plain literal it would end at its \0.
  db.auth = {"a\nb", "\t\r\0\\\"'é\u00a0\u0301\x7f"s, "c", "w"};
  db.base_url = "https://s/";
  DatabaseApplications& apps = db.applications;
  apps.installDirs.push_back("D:\\G");
  apps.gameStatuses["r"] = stored::Remote{};
  // The "wrap {}" given here is left out of the expected text, where install_type holds its tag
  // alone.
  apps.gameStatuses["g"] =
      stored::Installed{install_type::PartiallyInstalled{{"wrap {}"}}, "v", "/games/g", true};
  apps.gameVersions["v"] = {"g", "v", "One", "p", false, UINT64_MAX, true};
  apps.gameVersions["v"].launches = {{"l", "Play", "run", Platform::macOS, {}, {{"el", "eg", "ev"}}}};
  apps.gameVersions["v"].setups = {{"setup", Platform::Linux}};
  apps.installedGameVersion["g"] = {"g", "v", Platform::Windows, DownloadType::Dlc};
  apps.additionalProtonPaths = {"b", "a"};
  apps.defaultProtonPath = "p";
  // This status must leave no trace in the text.
  set_transient_status(apps.transientStatuses, {"g"}, transient::Running{});
  EXPECT_EQ(write_database_text(db), kFull);

  db.cache_dir = "/\xff";
  EXPECT_EQ(write_database_text(db).error(), "path contains invalid UTF-8 characters");
}

TEST(Notation, ReadsOtherSpellingsAsTheSameValue) {
  // Each edit changes the spelling and must leave the value alone. So r#database equals database,
  // \xc3\xA9 gives the two bytes of é, and -0 is 0. A tag may follow the other fields, a repeated
  // map key keeps its last value, and unknown fields are skipped whatever kind of value they hold.
  // A missing option reads as None.
  const Edit edits[] = {
      {"V0_4_0", "V0_4_0"},
      {"V0_4_0(database:(", "\u2028// line\n V0_4_0 /* a /* nested */ b */ ( r#database\t: Database ("},
      {R"("/cache")))", "\"/cache\" , ) , ) // end"},
      {"autostart:true,maxDownloadThreads:0", "maxDownloadThreads:-0,autostart:true"},
      {R"(["b","a"])", R"([r"b",r##"a"##,])"},
      {R"(Some("w"))", R"(Some ( "\x77" , ))"},
      {"é", R"(\xc3\xA9)"},
      {R"(\u{a0})", "\u00a0"},
      {"umuIdOverride:None,", ""},
      {kDefaultConfiguration, ""},
      {R"({"g":(type)", R"({"g":(type:"Remote"),"g":(type)"},
      {R"((type:"Remote"))", R"((version_id:1,type:"Remote",other:[]))"},
      {R"(type:"Installed",install_type:(type:"PartiallyInstalled"))",
       R"(install_type:(x:1,type:"PartiallyInstalled"),type:"Installed")"},
      {"auth:",
       R"(été:N(a:(),b:T(1,Some(x)),c:{1:'c',[]:'\n'},d:[-1.5e-3,.5,-inf,2f32,0xFFu8,b"\xff",br#"x"#,b'a']),auth:)"},
      {"auth:", R"(old_database_path:Some("/x"),auth:)"},
  };
  for (const Edit& edit : edits) EXPECT_EQ(reread(replaced(kFull, edit.from, edit.to)), kFull) << edit.to;
  // Settings may be missing as a whole, with 4 threads as the default, but a settings record that
  // is present must name its fields: an empty one is refused.
  EXPECT_EQ(reread(replaced(
                kFresh, "settings:(autostart:false,maxDownloadThreads:4,forceOffline:false),auth:None,", "")),
            kFresh);
}

TEST(Notation, ReadsEveryIntegerForm) {
  // Prefix, suffix and byte form decide the value: 0o17 is 1*8+7 = 15, 4_0 is 40, b'4' is the
  // ASCII code 52, and 127i8 is the largest that its suffix admits.
  for (const auto& [text, value] : {std::pair{"+4", 4u},
                                    {"0x1F", 31},
                                    {"0o17", 15},
                                    {"0b100", 4},
                                    {"4_0", 40},
                                    {"127i8", 127},
                                    {"b'4'", 52},
                                    {R"(b'\xff')", 255}}) {
    const auto database = read_database_text(replaced(kFresh, ":4", ":"s + text));
    ASSERT_TRUE(database) << database.error();
    EXPECT_EQ(database->settings.maxDownloadThreads, value);
  }
}

TEST(Notation, HonoursTheExtensionHeader) {
  // With implicit_some a bare "w" reads as Some("w"). The comma before the closing bracket is
  // allowed.
  EXPECT_EQ(reread("#![enable(unwrap_newtypes,implicit_some,)]" + replaced(kFull, R"(Some("w"))", R"("w")")),
            kFull);

  // One pair of brackets goes: Some((private...)) becomes Some(private...). The web_token inside
  // keeps its explicit Some, which implicit_some still accepts.
  const std::string unwrapped =
      replaced(replaced(kFull, "Some((private", "Some(private"), R"("w"))))", R"("w")))");
  // Two headers add up, and white space may stand between their tokens.
  EXPECT_EQ(reread("# ! [ enable ( implicit_some ) ] #![enable(unwrap_variant_newtypes)]" +
                   replaced(replaced(unwrapped, "Some((launchId", "Some(launchId"), R"("ev")))", R"("ev"))")),
            kFull);

  // Struct names are optional without this extension and required with it. Two of the three in the
  // fresh text are given at first, so the error falls on the third.
  const std::string named =
      "#![enable(explicit_struct_names)]" +
      replaced(replaced(kFresh, "database:", "database:Database"), "settings:", "settings:Settings");
  EXPECT_THAT(
      reread(named),
      testing::EndsWith("Expected the explicit struct name `DatabaseApplications`, but none was found"));
  EXPECT_EQ(reread(replaced(named, "applications:", "applications:DatabaseApplications")), kFresh);
}

TEST(Notation, RefusesWithAMessage) {
  const Edit edits[] = {
      {"V0_4_0", "V0_3_0",
       "Unexpected variant named `V0_3_0` in enum `DatabaseVersionEnum`, expected `V0_4_0` instead"},
      {"V0_4_0", "#[x]", "Expected an `#![enable(...)]` attribute"},
      {"V0_4_0", "#![enable(implicit_some unwrap_newtypes)]", "Expected comma"},
      {"V0_4_0", "#![enable(implicit_some) V0_4_0", "Expected closing `)]` after the enable attribute"},
      {"V0_4_0", "#![enable(magic)]", "No extension named `magic`"},
      {"V0_4_0", "/* /* */", "Unclosed block comment"},
      {"V0_4_0", "/V0_4_0", "Unexpected char 'V'"},
      {"database:", "other:", "Unexpected missing field named `database` in `V0_4_0`"},
      {R"("/cache")))", R"("/cache")) x)", "Non-whitespace trailing characters"},
      {R"("/cache")))", R"("/cache"))", "Unexpected end of text"},
      {R"("/cache")))", R"("/cache)))", "Expected end of string"},
      {"settings:(", "settings:Other(", "Expected struct `Settings` but found `Other`"},
      {"settings:(", "settings:[", "Expected opening `(` for struct `Settings`"},
      {"settings:(", "settings:(),x:(", "Unexpected missing field named `autostart` in `Settings`"},
      {"autostart:true,", "autostart:true ", "Expected comma"},
      {"autostart:", "autostart ", "Expected colon"},
      {"autostart:true", "autostart:truer", "Expected boolean"},
      {"autostart:", "a-b:", "Found invalid std identifier \"a-b\", try the raw identifier `r#a-b` instead"},
      {"autostart:", "r\"a\":", "Expected identifier"},
      {"delta:true", "delta:true,delta:true", "Unexpected duplicate field named `delta` in `GameVersion`"},
      {":0", ":-1", "Integer is out of bounds"},
      {":0", ":18446744073709551616", "Integer is out of bounds"},
      {":0", ":256u8", "Integer is out of bounds"},
      {":0", ":-1i8", "Expected a 64-bit unsigned integer but found -1i8 instead"},
      {":0", ":_4", "Unexpected leading underscore in a number"},
      {":0", ":0x", "Expected integer"},
      {":0", ":0b2", "Invalid digit '2' for base 2 integers"},
      {":0", ":b'é'", "Expected byte literal"},
      {":0", R"(:b'\u{41}')", "Unexpected Unicode escape in byte literal"},
      {"é", R"(\q)", "Unknown escape character"},
      {"é", R"(\u41)", "Missing { in Unicode escape"},
      {"é", R"(\u{})", "Expected 1-6 digits, got 0 digits in Unicode escape"},
      {"é", R"(\u{g})", "Non-hex digit found"},
      {"é", R"(\u{0000041})", "No } at the end of Unicode escape"},
      {"é", R"(\u{d800})", "Not a valid Unicode-escaped character"},
      {"é", R"(\xc3)", "Not a valid byte-escaped Unicode character"},
      {R"(Some("w"))", R"("w")", "Expected option"},
      {R"(Some("w"))", R"(Some("w" "x"))", "Expected closing `)`"},
      {R"(["b","a"])", "()", "Expected opening `[`"},
      {"gameVersions:{", "gameVersions:[", "Expected opening `{`"},
      {R"({"v":)", "{v:", "Expected string"},
      {R"(additionalProtonPaths:["b","a"],)", "",
       "Unexpected missing field named `additionalProtonPaths` in `DatabaseApplications`"},
      {",enableUpdates:false", "", "Unexpected missing field named `enableUpdates` in `UserConfiguration`"},
      {"macOS", "macos",
       "Unexpected variant named `macos` in enum `Platform`, expected one of `Windows`, `Linux`, or `macOS` "
       "instead"},
      {"Dlc", R"("Dlc")", "Expected identifier"},
      {R"("Remote")", "Remote", "Expected string"},
      {R"("Remote")", R"("no good")",
       "Unexpected variant named \"no good\"_[invalid identifier] in enum `GameDownloadStatus`, expected "
       "either "
       "`Remote` or `Installed` instead"},
      {R"(type:"Remote")", "", "Unexpected missing field named `type` in `GameDownloadStatus`"},
      {R"("Remote")", R"("Remote",type:"Remote")",
       "Unexpected duplicate field named `type` in `GameDownloadStatus`"},
      {",update_available:true", "", "Unexpected missing field named `update_available` in `Installed`"},
      {"auth:", "x:[1,},auth:", "Unexpected char '}'"},
      {"auth:", "x:" + std::string(100'000, '['), "Exceeded the nesting limit"},
  };
  for (const Edit& edit : edits) {
    // The ": " closes the position, so outcome has to be the whole message and not just its last
    // words.
    EXPECT_THAT(reread(replaced(kFull, edit.from, edit.to)), testing::EndsWith(": " + edit.outcome));
  }
}

TEST(Notation, PositionsCountLinesAndCharacters) {
  EXPECT_EQ(reread(""), "1:1: Unexpected end of text");
  EXPECT_EQ(reread("// é\n/* é */"), "2:8: Unexpected end of text");
  EXPECT_EQ(reread("\uFEFF" + kFresh), "1:1: Expected identifier");
  // V stands in column 3 and é in 4; the range ends just after them, at 5.
  EXPECT_THAT(reread("\n  Vé("), testing::StartsWith("2:3-2:5: Unexpected variant named `Vé`"));
}

TEST(TransientStatuses, AreKeyedByIdAndDownloadTypeOnly) {
  TransientStatuses statuses;
  EXPECT_FALSE(set_transient_status(statuses, {"g", "v1", Platform::Linux}, transient::Queued{"v1"}));
  // Another version and platform still meet the entry of v1, so the old status comes back.
  const auto old = set_transient_status(statuses, {"g", "v2", Platform::macOS}, transient::Running{});
  EXPECT_EQ(std::get<transient::Queued>(old.value()).version_id, "v1");
  ASSERT_EQ(statuses.size(), 1u);
  // Only the value was replaced; the key keeps the version it was first stored with.
  EXPECT_EQ(statuses.begin()->first.version, "v1");
  EXPECT_TRUE(std::holds_alternative<transient::Running>(statuses.begin()->second));

  // Ids differ by case, and another download type makes a separate entry for the same id.
  EXPECT_FALSE(set_transient_status(statuses, {"G"}, transient::Running{}));
  EXPECT_FALSE(
      set_transient_status(statuses, {.id = "g", .download_type = DownloadType::Dlc}, transient::Running{}));
}

}  // namespace
}  // namespace database::interface
