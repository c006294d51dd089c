// The agent library in real WebKit views, called as the program calls it: the
// library text and the call line in the isolated world, the answer read by
// parse_op_result.
#include <gtest/gtest.h>

#include "base/json.h"
#include "engine/engine.h"
#include "engine/scripts.h"
#include "harness.h"

namespace engine_test {
namespace {

using base::json::Json;
namespace scripts = engine::scripts;

// Gives each test a new view. The library keeps its refs and its doc id in the document, so they
// last from call to call and start again at e1 when open() loads a page. A test that names ref
// numbers therefore depends on the order of its own earlier ops.
class Agent : public testing::Test {
 protected:
  void SetUp() override { view_ = h_.new_view(900, 700); }
  void TearDown() override { h_.close(view_); }

  // The ASSERT returns from this helper only; after a failed load the test itself goes on.
  void open(const std::string& path, const std::string& html) {
    h_.page(path, html);
    ASSERT_TRUE(h_.load(view_, path));
  }
  // An error can come from the run, from an answer without a value, or from the envelope itself.
  // Only the first gets the "call: " prefix, so a message from an op can be compared word for
  // word.
  base::Result<Json> call(const std::string& name, const Json& args = Json::object()) {
    auto r = h_.run(engine::call_js(engine::View::of(view_), scripts::agent_call_body(),
                                    {{"op", name}, {"args", args.dump()}}, engine::World::Isolated, 20s));
    if (!r) return tl::unexpected("call: " + r.error());
    if (!*r) return base::fail("the page returned nothing");
    return scripts::parse_op_result(**r);
  }
  // Reports a failed op without stopping the test and returns a null Json in its place.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << " " << args.dump() << ": " << r.error();
    return r ? *r : Json();
  }
  // Returns an empty string when the op succeeds against expectation, so the caller's check of the
  // message fails as well.
  std::string err(const std::string& name, const Json& args = Json::object()) {
    auto r = call(name, args);
    EXPECT_FALSE(r) << name << " " << args.dump() << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error();
  }
  // Not a pure read: taking a snapshot issues refs to elements that had none, so an extra call can
  // change the numbers that later snapshots show.
  std::string tree(const Json& args = Json::object()) { return ok("snapshot", args)["tree"].get<std::string>(); }

  Harness& h_ = Harness::get();
  WebKitWebView* view_ = nullptr;
};

TEST_F(Agent, WorkedExampleRendersByteForByte) {
  std::string buttons;
  for (int i = 1; i <= 8; ++i) buttons += "<button>b" + std::to_string(i) + "</button>";
  open("/worked.html",
       "<!doctype html><title>Worked</title><body>" + buttons + "<input aria-label=Email required value=ann></body>");
  // The document line has no ref. The eight buttons take e1 to e8 in page order and the textbox
  // e9, which makes the 9 refs checked below. The last line ends without a line break.
  std::string want = "- document \"Worked\" [url=" + h_.url("/worked.html") + "]\n";
  for (int i = 1; i <= 8; ++i) want += "  - button \"b" + std::to_string(i) + "\" [ref=e" + std::to_string(i) + "]\n";
  want += "  - textbox \"Email\" [required] [ref=e9]: \"ann\"";
  Json first = ok("snapshot");
  EXPECT_EQ(first["tree"], want);
  EXPECT_EQ(first["refs"], 9);
  EXPECT_EQ(first["newRefs"], 9);
  EXPECT_EQ(first["truncated"], false);
  // An element keeps its ref, so an unchanged page renders the same text again with newRefs 0 and
  // the same doc id.
  Json second = ok("snapshot");
  EXPECT_EQ(second["tree"], want);
  EXPECT_EQ(second["newRefs"], 0);
  EXPECT_EQ(second["doc"], first["doc"]);
}

TEST_F(Agent, SnapshotShapesRolesNamesAndStates) {
  open("/shapes.html", R"(<!doctype html><title>Shapes</title><body>
    <h3>Settings</h3><div role=heading>Plain</div>
    <nav aria-label=Main><ul><li><a href="/a">Alpha</a></li><li><a href="javascript:void 0">Script</a></li></ul></nav>
    <button><span class=icon></span>Save</button><svg aria-label=Gear></svg>
    <select aria-label=Size><option value=s>Small</option><option value=l selected>Large</option>
      <option disabled>Gone</option><option value=Same>Same</option></select>
    <input type=checkbox checked aria-label=Agree><input type=search aria-label=Find>
    <input type=password aria-label=Secret value=hunter2><input autocomplete=cc-number aria-label=Card value=4111>
    <div style="cursor:pointer">Pointy</div>
    <a href="/u"><div title=upvote></div></a>
    <table><tr><th>H</th></tr><tr><td>C</td></tr></table>
    <table><tr><td>layout</td></tr></table>
    <img alt=""><img src="x.png">
    <header>Top</header><article><header>Inner</header></article>
  </body>)");
  std::string t = tree();
  // Most fragments stop at "[ref=", so the numbering is left open, and two leading spaces pin an
  // element directly below the document. A heading role without a level shows as level 2, an
  // option whose value equals its label shows no value, and a link without text takes its name
  // from the title of its child.
  for (const char* line : {
           "  - heading \"Settings\" [level=3] [ref=",
           "  - heading \"Plain\" [level=2] [ref=",
           "  - navigation \"Main\" [ref=",
           "link \"Alpha\" [ref=",
           "] [url=/a]",
           "  - button \"Save\" [ref=",
           "  - img \"Gear\" [ref=",
           "  - combobox \"Size\" [ref=",
           "]: \"Large\":",
           "    - option \"Small\" [value=s]",
           "    - option \"Large\" [selected] [value=l]",
           "    - option \"Same\"\n",
           "  - checkbox \"Agree\" [checked] [ref=",
           "  - searchbox \"Find\" [ref=",
           "  - textbox \"Secret\" [password] [ref=",
           "  - textbox \"Card\" [sensitive] [ref=",
           "  - generic [clickable] [ref=",
           "link \"upvote\" [ref=",
           "columnheader \"H\" [ref=",
           "cell \"C\" [ref=",
           "  - banner [ref=",
       }) {
    EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
  }
  // What must be absent: the disabled option, the values of the password and card fields, the
  // script URL of a link, and the text "Save" as a line of its own, since it is already the
  // button's name.
  EXPECT_EQ(t.find("Gone"), std::string::npos) << t;
  EXPECT_EQ(t.find("hunter2"), std::string::npos) << t;
  EXPECT_EQ(t.find("4111"), std::string::npos) << t;
  EXPECT_EQ(t.find("javascript"), std::string::npos) << t;
  EXPECT_EQ(t.find("text: Save"), std::string::npos) << t;
  // A table without header cells is taken as layout: its content shows as plain text, while the
  // table with a <th> gets columnheader and cell lines.
  EXPECT_NE(t.find("text: layout"), std::string::npos) << t;
  // A locator finds what the snapshot shows, but pointer-cursor elements are not "generic" to it.
  EXPECT_EQ(ok("find", {{"role", "button"}, {"name", "Save"}})["count"], 1);
  EXPECT_EQ(ok("find", {{"role", "generic"}})["count"], 0);
}

TEST_F(Agent, SnapshotModesBudgetsAndDepth) {
  open("/modes.html", R"(<!doctype html><title>Modes</title><body>
    <ul><li>One</li><li>Two</li></ul><span>|</span><hr>
    <form aria-label=Login><div><button>Go</button></div></form>
    <div><p>Loose text</p></div><h2>Head<span>er</span></h2>
    <div onclick="1">Clicky</div></body>)");
  // Compact mode drops the bare "|" and the rule, and folds the two list items into one text line.
  // The clickable block keeps its own line and ref, because it can be acted on.
  std::string compact = tree({{"compact", true}});
  EXPECT_EQ(compact.find("|"), std::string::npos) << compact;
  EXPECT_EQ(compact.find("separator"), std::string::npos) << compact;
  EXPECT_NE(compact.find("  - text: One Two\n"), std::string::npos) << compact;
  EXPECT_NE(compact.find("generic [ref=e"), std::string::npos) << compact;
  EXPECT_NE(compact.find("]: Clicky"), std::string::npos) << compact;
  // Interactive mode keeps the controls, the named form around them and the headings, and leaves
  // loose text out. The heading's nested span is joined with a space, hence "Head er".
  std::string inter = tree({{"interactive", true}});
  EXPECT_NE(inter.find("  - form \"Login\" [ref="), std::string::npos) << inter;
  EXPECT_NE(inter.find("    - button \"Go\" [ref="), std::string::npos) << inter;
  EXPECT_EQ(inter.find("Loose"), std::string::npos) << inter;
  EXPECT_NE(inter.find("heading \"Head er\" [level=2]"), std::string::npos) << inter;
  std::string d1 = tree({{"depth", 1}});
  // The list comes first in the page but has e5, while the form has e1: the compact snapshot gave
  // the list no ref, so it gets one only now. Moving or adding a snapshot above changes these
  // numbers.
  EXPECT_NE(d1.find("  - list [ref=e5] [+4 below: depth limit]\n"), std::string::npos) << d1;
  EXPECT_NE(d1.find("  - form \"Login\" [ref=e1] [+1 below: depth limit]\n"), std::string::npos) << d1;
  // Fractions are cut off, so 2.7 acts as 2, and 0.5 becomes 0, which gives the same tree as
  // passing no depth. Two trees taken in a row can be compared as text because the refs stay with
  // their elements.
  EXPECT_EQ(tree({{"depth", 2.7}}), tree({{"depth", 2}}));
  EXPECT_EQ(tree({{"depth", 0.5}}), tree());
  EXPECT_EQ(tree({{"depth", 500}}), tree({{"depth", 100}}));
}

TEST_F(Agent, TruncationNamesTheCutAndIssuesNoRefsPastIt) {
  std::string rows;
  for (int i = 0; i < 200; ++i) rows += "<li><button>Button number " + std::to_string(i) + "</button></li>";
  open("/long.html", "<!doctype html><title>Long</title><body><nav aria-label=Big><ul>" + rows + "</ul></nav></body>");
  // A limit of 500 is below the least accepted value and is raised to 1000, the number that the
  // truncation line reports.
  Json small = ok("snapshot", {{"maxChars", 500}});
  std::string t = small["tree"];
  EXPECT_TRUE(small["truncated"].get<bool>());
  // The last line break marks the end of the tree proper, so the limit holds for the text before
  // the truncation line, not for that line as well.
  EXPECT_LE(t.rfind('\n'), 1000u);
  std::string tail = t.substr(t.rfind('\n') + 1);
  EXPECT_EQ(tail.rfind("- [truncated at 1000 characters: ", 0), 0u) << tail;
  // e1 is the nav and e2 the list inside it, where the output stopped. The line names this ref so
  // that a caller can take a snapshot of just that container.
  EXPECT_NE(
      tail.find(" more nodes not shown, cut inside e2. Nodes past the cut have no refs yet: use interactive=true, "
                "a depth, snapshot(ref=\u2026) on a container, or raise maxChars]"),
      std::string::npos)
      << tail;
  int issued = small["newRefs"];
  EXPECT_EQ(small["refs"], issued);
  // Only nodes that were printed have refs. Had the whole page been numbered, this would be 402
  // and callers could not learn the refs past the cut.
  EXPECT_LT(issued, 30);
  // The first button past the cut has no ref yet; a bigger snapshot issues it.
  Json big = ok("snapshot", {{"maxChars", 1000000}});
  EXPECT_FALSE(big["truncated"].get<bool>());
  // 1 + 1 + 200 + 200 = 402 elements, less those that the small snapshot had already numbered.
  EXPECT_EQ(big["newRefs"].get<int>(), 402 - issued);  // nav, list, 200 items and 200 buttons
  EXPECT_GT(ok("snapshot", {{"maxChars", 0}})["tree"].get<std::string>().size(), 1000u);  // the 40000 default
}

TEST_F(Agent, FramesShadowRootsAndSlots) {
  h_.page("/child.html", "<!doctype html><button>Inside</button>");
  // The same server and port under the host name localhost. Origins are compared by host name, so
  // the browser treats this frame as cross-origin even though it serves the same page.
  std::string other = "http://localhost:" + std::to_string(h_.port()) + "/child.html";
  // Besides the two frames, the script builds an open shadow root with a slot, whose link comes
  // from the host's own children, and a closed root, which no script outside it can reach through
  // the element.
  open("/frames.html", R"(<!doctype html><title>F</title><body>
    <iframe title=Same src="/child.html"></iframe>
    <iframe title=Other src=")" +
                           other + R"("></iframe>
    <div id=host></div>
    <script>
      const r = document.getElementById('host').attachShadow({mode: 'open'});
      r.innerHTML = '<button>Shadowed</button><slot></slot>';
      document.getElementById('host').innerHTML = '<a href="/s">Slotted</a>';
      const c = document.createElement('div');
      c.attachShadow({mode: 'closed'}).innerHTML = '<button>Closed</button>';
      document.body.appendChild(c);
    </script></body>)");
  // Each round of polling takes a snapshot and so issues refs before the one checked below, which
  // is why the checks leave the numbers open.
  h_.spin_until([&] { return tree().find("Inside") != std::string::npos; }, 5s);
  Json s = ok("snapshot");
  std::string t = s["tree"];
  EXPECT_NE(t.find("iframe \"Same\" [ref="), std::string::npos) << t;
  EXPECT_NE(t.find("button \"Inside\""), std::string::npos) << t;
  EXPECT_NE(t.find("iframe \"Other\" [ref=e"), std::string::npos) << t;
  // The opaque frame still gets a ref and shows its src, but nothing of its content. It counts in
  // iframes and again in opaqueIframes.
  EXPECT_NE(t.find("] [cross-origin: opaque] [src=" + other + "]"), std::string::npos) << t;
  EXPECT_NE(t.find("button \"Shadowed\""), std::string::npos) << t;
  EXPECT_NE(t.find("link \"Slotted\""), std::string::npos) << t;
  EXPECT_EQ(t.find("Closed"), std::string::npos) << t;
  EXPECT_EQ(s["iframes"], 2);
  EXPECT_EQ(s["opaqueIframes"], 1);
  EXPECT_EQ(ok("find", {{"role", "button"}, {"name", "Inside"}})["count"], 1);
  EXPECT_EQ(ok("find", {{"role", "button"}, {"name", "Shadowed"}})["count"], 1);
  // A target inside the same-origin frame gets coordinates that include the frame's offset.
  Json frame_box = ok("evaluate", {{"expression",
                                    "(() => { const f = document.querySelector('iframe'); "
                                    "const r = f.getBoundingClientRect(); return [r.left + f.clientLeft, "
                                    "r.top + f.clientTop]; })()"}});
  // Measured inside the frame's own viewport, as getBoundingClientRect does not know about the
  // outer page. The top document can read contentDocument only because this frame has the same
  // origin.
  Json inner_box = ok("evaluate", {{"expression",
                                    "(() => { const b = document.querySelector('iframe').contentDocument"
                                    ".querySelector('button').getBoundingClientRect(); return [b.left + "
                                    "b.width / 2, b.top + b.height / 2]; })()"}});
  Json p = ok("point", {{"locator", {{"role", "button"}, {"name", "Inside"}}}});
  // The frame's position and border are added to the button's centre: a frame at 8 with a border
  // of 2 and a centre at 30 inside it would give x = 40. Without this sum a click would miss the
  // button.
  EXPECT_NEAR(p["x"].get<double>(), frame_box["result"][0].get<double>() + inner_box["result"][0].get<double>(), 1);
  EXPECT_NEAR(p["y"].get<double>(), frame_box["result"][1].get<double>() + inner_box["result"][1].get<double>(), 1);
  // The fingerprint names the frame by a CSS path in the outer page, since a selector for the
  // button alone would be looked up in the wrong document.
  EXPECT_EQ(p["fingerprint"]["frame"], "body > iframe:nth-of-type(1)");
}

TEST_F(Agent, LocatorsExplainAmbiguity) {
  open("/loc.html", R"(<!doctype html><body><form><button><span>Sign in</span></button></form>
    <button>Alpha</button><button>Beta</button></body>)");
  // An ambiguous locator is an error instead of a click on the first match. The message lists the
  // candidates with their refs, so the caller can choose without another snapshot.
  std::string e = err("click", {{"locator", {{"role", "button"}}}});
  EXPECT_EQ(e.rfind("3 elements match role=button: button \"Sign in\" [ref=e", 0), 0u) << e;
  EXPECT_TRUE(e.ends_with(". Pass nth (0-based), exact=true, or a ref")) << e;
  // When nothing matches, the message lists the visible elements of the same role, which helps to
  // spot a wrong name.
  std::string none = err("click", {{"locator", {{"role", "button"}, {"name", "Gamma"}}}});
  EXPECT_EQ(
      none.rfind("no visible element matches role=button name~\"Gamma\". Visible button elements: button \"Sign in\"",
                 0),
      0u)
      << none;
  // nth counts from 0, so with three matches the last valid value is 2.
  EXPECT_EQ(err("click", {{"locator", {{"role", "button"}, {"nth", 5}}}})
                .rfind("nth=5 but 3 element(s) match role=button nth=5", 0),
            0u);
  // find takes its locator fields directly, while click expects them under `locator` or a ref
  // instead, so empty arguments give two different messages.
  EXPECT_EQ(err("find"), "a locator needs role, name or text");
  EXPECT_EQ(err("click"), "pass ref (from a snapshot or find) or locator {role, name}");
  EXPECT_EQ(err("click", {{"locator", 3}}), "a locator is an object {role, name, text, nth, exact}");
  // A text-only locator matches the innermost element only.
  Json f = ok("find", {{"text", "Sign in"}});
  // The span, the button, the form and the body all contain "Sign in", but only the span counts. A
  // span has no role, so role is null.
  ASSERT_EQ(f["count"], 1);
  EXPECT_EQ(f["matches"][0]["role"], nullptr);
  // exact also makes case count: "alpha" does not match the button "Alpha", while the looser
  // search below does.
  Json exact = ok("find", {{"role", "button"}, {"name", "alpha"}, {"exact", true}});
  EXPECT_EQ(exact["count"], 0);
  EXPECT_EQ(ok("find", {{"role", "button"}, {"name", "alpha"}})["count"], 1);
}

TEST_F(Agent, RefsBelongToTheDocument) {
  open("/refs.html", "<!doctype html><button id=b>One</button>");
  // Issues e1 to the only button. The cases below need a document that has handed out a ref.
  ok("snapshot");
  // `ref` is a Json, not a string, because one case passes a number.
  struct Case {
    Json ref;
    const char* error_start;
  };
  // The form is checked before the lookup: an upper-case E, no digits, eight digits or a number is
  // "not a ref". e0 and e99 have the right form but resolve to nothing. Only the start of each
  // message is compared.
  for (const Case& c : {
           Case{"E12", "not a ref: E12"},
           Case{"e", "not a ref: e"},
           Case{"e12345678", "not a ref: e12345678"},
           Case{12, "not a ref: 12"},
           Case{"e0", "stale ref e0: that element was removed from the page. Take a new snapshot"},
           Case{"e99", "stale ref e99: it was never issued in the document this tab shows now"},
       }) {
    EXPECT_EQ(err("click", {{"ref", c.ref}}).rfind(c.error_start, 0), 0u) << c.ref.dump();
  }
  // e1 was issued, so once its element is gone the message can say that it was removed, in
  // contrast to e99, which was never issued.
  ok("evaluate", {{"expression", "document.getElementById('b').remove()"}});
  EXPECT_EQ(
      err("click", {{"ref", "e1"}}).rfind("stale ref e1: that element was removed from the page (it re-rendered)", 0),
      0u);
  EXPECT_EQ(err("nope"), "unknown op nope");
  // toString and __proto__ exist on ordinary JavaScript objects by inheritance. Looking an op up
  // without regard to that would find something to call, so these names must be refused like any
  // other unknown one.
  EXPECT_EQ(err("toString"), "unknown op toString");
  EXPECT_EQ(err("__proto__"), "unknown op __proto__");
  // The name is cut to 40 characters, which keeps an overlong op name from filling the error text.
  EXPECT_EQ(err(std::string(100, 'x')), "unknown op " + std::string(40, 'x'));
  // Loading the library twice keeps one instance.
  Json a = ok("info");
  // Each call carries the library text again. A second instance would start with a new doc id and
  // an empty ref table.
  Json b = ok("info");
  EXPECT_EQ(a["doc"], b["doc"]);
  EXPECT_EQ(a["readyState"], "complete");
}

// A table of 70,000 live refs: each further ref is still cheap, so snapshots
// finish within the call limit, old refs resolve and removed ones are stale.
TEST_F(Agent, SeventyThousandLiveRefsStillSnapshot) {
  // The counter sits in the page's own script and listens on the document, so a click on any of
  // the later buttons bubbles up to it.
  open("/many-refs.html",
       "<!doctype html><p id=n>0</p><script>"
       "document.addEventListener('click', () => { n.textContent = Number(n.textContent) + 1; });</script>");
  // Each group goes first, so the locator's walk reaches it before the older ones.
  std::vector<std::string> navs;
  // Adds a nav with 7000 buttons, looks it up for its ref and takes a snapshot of that subtree
  // alone. The ref is kept in navs for later calls.
  auto group = [&](int g) {
    std::string name = "g" + std::to_string(g);
    // The braces make a block, so `const nav` stays local to one run and the same code can run
    // again for the next group.
    ok("evaluate",
       {{"expression", "{ const nav = document.createElement('nav'); nav.setAttribute('aria-label', '" + name +
                           "'); for (let i = 0; i < 7000; i++) "
                           "nav.appendChild(document.createElement('button'));"
                           "document.body.insertBefore(nav, document.body.firstChild); }"}});
    Json found = ok("find", {{"role", "navigation"}, {"name", name}, {"exact", true}});
    EXPECT_EQ(found["count"], 1) << name;
    navs.push_back(found["matches"][0].value("ref", ""));
    // A button line takes about 25 characters, so 7000 of them come to roughly 175,000 and fit the
    // limit. A truncated snapshot would leave some buttons without refs.
    return ok("snapshot", {{"ref", navs.back()}, {"interactive", true}, {"maxChars", 200000}});
  };
  int issued = 0;
  for (int g = 0; g < 10; g++) {
    Json snap = group(g);
    ASSERT_FALSE(snap.value("truncated", true)) << g;
    // 7000 and not 7001, because find had already given the nav its ref.
    EXPECT_EQ(snap["newRefs"], 7000) << g;
    issued += snap.value("newRefs", 0);
  }
  EXPECT_EQ(issued, 70000);
  Json count = ok("evaluate", {{"expression", "document.querySelectorAll('button').length"}});
  EXPECT_EQ(count["result"], 70000);
  // The first group's buttons still answer to their refs.
  const std::string& first_nav = navs[0];
  std::string tree0 = ok("snapshot", {{"ref", first_nav}, {"interactive", true}, {"maxChars", 200000}})["tree"];
  // Even with 70,000 refs in the table, each of the first group's elements is recognised and no
  // number is issued twice.
  EXPECT_EQ(ok("snapshot", {{"ref", first_nav}, {"interactive", true}, {"maxChars", 200000}})["newRefs"], 0);
  auto at = tree0.find("button [ref=e");
  ASSERT_NE(at, std::string::npos) << tree0.substr(0, 200);
  // "button [ref=" is 12 characters long, so this lands on the "e" of the ref, and the next line
  // reads up to the closing bracket.
  at += 12;
  std::string button = tree0.substr(at, tree0.find(']', at) - at);
  ok("click", {{"ref", button}});
  // One counted click shows that the old ref still led to a live button in the page.
  EXPECT_EQ(ok("evaluate", {{"expression", "document.getElementById('n').textContent"}})["result"], "1");
  // A removed group's refs are stale, and the next group still gets fresh ones.
  ok("evaluate", {{"expression", "document.querySelector('nav[aria-label=g0]').remove()"}});
  EXPECT_EQ(err("click", {{"ref", button}}).rfind("stale ref " + button + ": that element was removed", 0), 0u);
  EXPECT_EQ(group(10)["newRefs"], 7000);
}

TEST_F(Agent, ArgumentsAndErrorsFollowTheEnvelope) {
  open("/env.html", "<!doctype html><p>x</p>");
  // Sends the argument text as it stands, without Json::dump(), so that text which is not valid
  // JSON can reach the page too.
  auto raw = [&](const std::string& args) {
    return h_.run(engine::call_js(engine::View::of(view_), scripts::agent_call_body(), {{"op", "info"}, {"args", args}},
                                  engine::World::Isolated, 10s));
  };
  // Both an empty text and a JSON null are accepted as "no arguments".
  for (const char* args : {"", "null"}) {
    auto r = raw(args);
    ASSERT_TRUE(r && *r);
    EXPECT_TRUE(scripts::parse_op_result(**r).has_value()) << args;
  }
  auto bad = raw("{nope");
  // Broken arguments do not make the call itself fail. It still returns a value, and the error
  // sits inside the envelope, where parse_op_result finds it.
  ASSERT_TRUE(bad && *bad);
  auto parsed = scripts::parse_op_result(**bad);
  ASSERT_FALSE(parsed);
  // The wording of the parse error comes from the JavaScript engine, so only the word JSON is
  // looked for.
  EXPECT_NE(parsed.error().find("JSON"), std::string::npos) << parsed.error();
  std::string long_error = err("evaluate", {{"expression", "throw new Error('y'.repeat(1000))"}});
  // A message of 1000 characters is cut to 500, and the ellipsis marks the cut.
  EXPECT_EQ(long_error, std::string(500, 'y') + "\u2026");
  // The doubled backslash reaches the page as \n inside a JavaScript string, so the error holds a
  // real line break, which is removed from the message.
  EXPECT_EQ(err("evaluate", {{"expression", "throw new Error('a\\nb')"}}), "ab");
  EXPECT_EQ(ok("clearMarks")["cleared"], true);
}

TEST_F(Agent, SecretsNeverLeaveThePage) {
  open("/login.html", R"(<!doctype html><head><meta name=csrf-token content=tok123></head><body>
    <form><input name=user value=ann aria-label=User><input type=password name=pw aria-label=Password value=hunter2>
    <input type=hidden name=csrf_token value=abcdef><input autocomplete=one-time-code aria-label=Code value=123456>
    </form><script>document.cookie = 'sid=s3cr3t';</script></body>)");
  // Typing sets the field's live value and leaves its attribute alone, so the page now holds two
  // different password texts, and both must stay out of the output. allowPassword is needed here;
  // the last check shows the refusal without it.
  ok("type",
     {{"locator", {{"role", "textbox"}, {"name", "Password"}}}, {"text", "typed-secret"}, {"allowPassword", true}});
  std::string t = tree();
  Json h = ok("html");
  std::string html = h["html"];
  // Covers the password's attribute and its typed value, the hidden form token, the token in the
  // meta tag and the one-time code, each in the tree and in the HTML.
  for (const char* secret : {"hunter2", "typed-secret", "abcdef", "tok123", "123456"}) {
    EXPECT_EQ(t.find(secret), std::string::npos) << secret;
    EXPECT_EQ(html.find(secret), std::string::npos) << secret;
  }
  // An ordinary field keeps its value, so the checks above do not pass merely because all values
  // were stripped.
  EXPECT_NE(html.find("value=\"ann\""), std::string::npos);
  // Refused with an error, not with pass false: even a yes or no would let a caller find the value
  // by guessing.
  EXPECT_EQ(err("verifyValue",
                {{"locator", {{"role", "textbox"}, {"name", "Password"}}}, {"value", "x"}, {"timeoutMs", 500}}),
            "the value of a password or sensitive field is never read");
  EXPECT_EQ(err("evaluate", {{"expression", "document.cookie"}}),
            "document.cookie is not available to the Orvane developer agent");
  EXPECT_EQ(err("evaluate", {{"expression", "localStorage.length"}}),
            "localStorage is not available to the Orvane developer agent");
  // The page has no iframe, so the left side is null and the expression goes on to sessionStorage.
  // Reaching it through window is refused in the same way.
  EXPECT_EQ(err("evaluate", {{"expression", "document.querySelector('iframe') || window.sessionStorage"}}),
            "sessionStorage is not available to the Orvane developer agent");
  // The refusal applies to evaluate alone. The page's own scripts can still use cookies and
  // storage as before.
  EXPECT_EQ(h_.js(view_, "return document.cookie;"), "sid=s3cr3t");
  EXPECT_EQ(h_.js(view_, "localStorage.setItem('a', '1'); return localStorage.getItem('a');"), "1");
  std::string typing = err("type", {{"locator", {{"role", "textbox"}, {"name", "Password"}}}, {"text", "x"}});
  EXPECT_TRUE(typing.ends_with("\"Type into password fields\"")) << typing;
}

TEST_F(Agent, EvaluateRunsUnderAPagePolicyWithoutEval) {
  // A script-src without 'unsafe-eval' forbids eval in the page. The next line proves that the
  // policy is in force, as otherwise the evaluate check would show nothing.
  open("/csp.html", "<!doctype html><meta http-equiv=Content-Security-Policy content=\"script-src 'self'\"><p>csp</p>");
  EXPECT_EQ(h_.js(view_, "try { eval('1'); return 'ran'; } catch (e) { return 'refused'; }"), "refused");
  // evaluate works all the same, because it runs in the isolated world, which the page's policy
  // does not govern.
  EXPECT_EQ(ok("evaluate", {{"expression", "6 * 7"}})["result"], 42);
  EXPECT_EQ(ok("find", {{"text", "csp"}})["count"], 1);
}

TEST_F(Agent, PageStringsComeBackWellFormed) {
  // A text node whose cut falls between the halves of a pair, and a lone half in the page itself.
  open("/surrogate.html",
       "<!doctype html><title>S</title><body><p id=p></p><script>"
       "document.getElementById('p').textContent = 'a'.repeat(298) + '\\u{1F600}tail';"
       "document.title = 'half \\ud800 pair';</script></body>");
  Json s = ok("snapshot");
  std::string t = s["tree"];
  // The pair is dropped whole: 298 letters and then the ellipsis. A half left behind could not be
  // written as valid UTF-8.
  EXPECT_NE(t.find("text: " + std::string(298, 'a') + "\u2026"), std::string::npos) << t;
  // The three bytes are U+FFFD in UTF-8, the replacement character that stands where the lone half
  // was.
  EXPECT_EQ(s["title"], "half \xef\xbf\xbd pair");
  Json found = ok("find", {{"text", "aaa"}});
  // find returns text from the same long node, so its answer has to survive the cut as well.
  EXPECT_EQ(found["count"], 1);
}

}  // namespace
}  // namespace engine_test
