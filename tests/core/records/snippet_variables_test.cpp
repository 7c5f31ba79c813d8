/*
 * Checks the two functions that find {{name}} placeholders in a snippet's script and put values in
 * their place.
 */
#include "core/records/snippet_variables.h"

#include <gtest/gtest.h>

using namespace marivelt;

TEST(SnippetVariables, ExtractsEachNameOnceInOrder) {
    EXPECT_EQ(extract_variables("ssh {{user}}@{{host}} && ping {{host}}"), QStringList({"user", "host"}));
    // Spaces, a hyphen or an empty body inside the braces mean it is not a placeholder, so the
    // text stays as typed.
    EXPECT_EQ(extract_variables("echo {{ host }} {{my-var}} {{}} {{a b}}"), QStringList());
    EXPECT_EQ(extract_variables("{{{host}}}"), QStringList({"host"}));
    // Letters and digits of any script may form a name, here including an Arabic-Indic digit.
    EXPECT_EQ(extract_variables(QString::fromUtf8("{{όνομα}} {{имя_1}} {{名前}} {{x٣}}")),
              QStringList({QString::fromUtf8("όνομα"), QString::fromUtf8("имя_1"), QString::fromUtf8("名前"),
                           QString::fromUtf8("x٣")}));
    EXPECT_EQ(extract_variables("{{Host}} {{host}}"), QStringList({"Host", "host"}));
    EXPECT_EQ(extract_variables("no placeholders"), QStringList());
}

TEST(SnippetVariables, ResolvesInOnePass) {
    // Only the inner double braces belong to the placeholder, so the outer pair remains around the
    // value.
    EXPECT_EQ(resolve_variables("{{{host}}}", {{"host", "web"}}), "{web}");
    EXPECT_EQ(resolve_variables("{{a}} and {{b}}", {{"a", "1"}}), "1 and {{b}}");
    EXPECT_EQ(resolve_variables("{{a}}{{b}}", {{"a", "{{b}}"}, {"b", "x"}}), "{{b}}x");  // values are not rescanned
    // An empty value still counts as given: the placeholder vanishes and both spaces around it
    // stay. A name with no value, as {{b}} above, is left in place.
    EXPECT_EQ(resolve_variables("rm {{path}} -rf", {{"path", ""}}), "rm  -rf");
    EXPECT_EQ(resolve_variables(QString::fromUtf8("cd {{katalog}}; ls {{ katalog }}"), {{"katalog", "/tmp"}}),
              "cd /tmp; ls {{ katalog }}");
    EXPECT_EQ(resolve_variables("plain", {}), "plain");
}
