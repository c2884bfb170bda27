// MIRLO_API_URL: the composition service's address replaced at start, the
// addresses on the same origin moved with it, the page's policy to match.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/build_config.h"
#include "host/context.h"

namespace {

using host::ServiceAddresses;

// A replaced address gives a full set of four addresses, and a refused one gives no value at all,
// so a bad value cannot move just some of them.
TEST(ServiceAddress, OverrideMovesWhatSharesTheApiOrigin) {
  const ServiceAddresses local{"http://127.0.0.1:8787", "http://127.0.0.1:8787/samples",
                               "http://127.0.0.1:8787/soundfonts", "http://127.0.0.1:8787/site"};
  // Samples and website sit on other hosts here, so a change of the API address must leave them
  // alone.
  const ServiceAddresses split{"https://api.example.com", "https://cdn.example.com/samples",
                               "https://api.example.com/fonts", "https://www.example.com"};
  struct Case {
    const char* what;
    ServiceAddresses built;
    std::string api;
    std::optional<ServiceAddresses> out;
  };
  const Case cases[] = {
      {"all on one service",
       local,
       "http://127.0.0.1:40123",
       ServiceAddresses{"http://127.0.0.1:40123", "http://127.0.0.1:40123/samples",
                        "http://127.0.0.1:40123/soundfonts", "http://127.0.0.1:40123/site"}},
      {"only those on the API's origin",
       split,
       "http://localhost:5000/v2",
       ServiceAddresses{"http://localhost:5000/v2", "https://cdn.example.com/samples", "http://localhost:5000/fonts",
                        "https://www.example.com"}},
      {"not a web address", local, "file:///etc/passwd", std::nullopt},
      {"no host", local, "http://", std::nullopt},
      {"no scheme", local, "127.0.0.1:9000", std::nullopt},
      {"script characters", local, "http://127.0.0.1:1/'});alert(1)//", std::nullopt},
      {"policy separator", local, "http://127.0.0.1:1;script-src", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = host::override_service(c.built, c.api);
    // Stops the test on a mismatch, because the lines below read both values once the result is
    // known to exist.
    ASSERT_EQ(got.has_value(), c.out.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->api_url, c.out->api_url) << c.what;
    EXPECT_EQ(got->sample_base_url, c.out->sample_base_url) << c.what;
    EXPECT_EQ(got->soundfont_base_url, c.out->soundfont_base_url) << c.what;
    EXPECT_EQ(got->website_base_url, c.out->website_base_url) << c.what;
  }
}

// The About page's links, and so the only addresses shell open starts, sit
// under the website base the page uses.
TEST(ServiceAddress, WebsiteBaseIsThePagesOwn) {
  struct Case {
    const char* what;
    std::optional<std::string> moved;  // the override's website base
    std::string base;
  };
  // Without an override the base is the one built in. Blanks around it and slashes at its end are
  // cut, and an empty base stays empty.
  const Case cases[] = {
      {"built", std::nullopt, MIRLO_WEBSITE_BASE_URL},
      {"moved with the API", "http://127.0.0.1:40123/site", "http://127.0.0.1:40123/site"},
      {"trailing slashes and blanks", " https://www.example.com/legal// ", "https://www.example.com/legal"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    host::Context context;
    if (c.moved) context.service_override = ServiceAddresses{"http://127.0.0.1:40123", "", "", *c.moved};
    EXPECT_EQ(host::website_base_url(context), c.base) << c.what;
  }
}

TEST(ServiceAddress, PolicyNamesTheNewOriginInsteadOfTheOld) {
  const std::string csp =
      "default-src 'self'; connect-src 'self' http://127.0.0.1:8787 http://127.0.0.1:87870 http://127.0.0.1:8787; "
      "media-src 'self' http://127.0.0.1:8787";
  EXPECT_EQ(host::csp_with_origin(csp, "http://127.0.0.1:8787", "http://127.0.0.1:40123"),
            "default-src 'self'; connect-src 'self' http://127.0.0.1:40123 http://127.0.0.1:87870 "
            "http://127.0.0.1:40123; media-src 'self' http://127.0.0.1:40123");
  // The port belongs to the origin, the path and the query do not. Text without a scheme has no
  // origin and gives an empty string.
  EXPECT_EQ(host::origin_of("https://a.example:8443/x?y"), "https://a.example:8443");
  EXPECT_EQ(host::origin_of("nothing"), "");
}

}  // namespace
