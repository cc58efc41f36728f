#include <orvane/transport/AWSSignatureV4.h>

#include "support/Test.h"
#include "support/TestImage.h"

#include <fstream>

namespace orvane {

/// The signer's steps, opened for tests.
struct SigningSteps {
  static std::string canonicalQuery(const std::string& query) {
    return AWSSignatureV4::canonicalQueryString(Url::parse("http://h/p?" + query).value());
  }
  static std::string canonicalRequest(const std::string& url,
                                      const AWSSignatureV4::Fields& headers) {
    return AWSSignatureV4::buildCanonicalRequest("GET", Url::parse(url).value(), headers, "HASH")
        .text;
  }
};

namespace {

using namespace std::chrono;

// The credentials and the signing time of the published examples for S3.
const AWSSignatureV4 kSigner("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                             "us-east-1");
const AWSSignatureV4::TimePoint kMay2013 = sys_days(2013y / May / 24);

std::string field(const HttpRequest& request, std::string_view name) {
  return std::string(request.headers.get(name).value_or("(absent)"));
}

TEST(AWSSignatureV4, AgreesWithThePublishedExamples) {
  const auto authorization = [](std::string_view method, const std::string& target,
                                const AWSSignatureV4::Headers& headers, std::string_view body) {
    const auto url = Url::parse("https://examplebucket.s3.amazonaws.com" + target).value();
    return field(kSigner.signedRequest(method, url, headers, bytesOf(body), false, kMay2013),
                 "Authorization");
  };
  const std::string start =
      "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, ";
  EXPECT_EQ(authorization("PUT", "/test%24file.text",
                          {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                           {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
                          "Welcome to Amazon S3."),
            start +
                "SignedHeaders=date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class, "
                "Signature=98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
  EXPECT_EQ(authorization("GET", "/?max-keys=2&prefix=J", {}, ""),
            start +
                "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature="
                "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

TEST(AWSSignatureV4, AddsItsFieldsAndALimitOf60Seconds) {
  const auto url = Url::parse("http://store.example:9000/b/k?uploads").value();
  const auto date = sys_days(2024y / January / 5) + 3h + 4min + 5s + 999ms;
  const auto request = kSigner.signedRequest(
      "POST", url, {{"Content-Type", "image/jpeg"}, {"Host", "liar"}}, std::nullopt, false, date);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, url);
  EXPECT_EQ(request.timeout, 60s);
  EXPECT_EQ(field(request, "Host"), "store.example");
  EXPECT_EQ(field(request, "x-amz-date"), "20240105T030405Z");
  EXPECT_EQ(field(request, "x-amz-content-sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(field(request, "Content-Type"), "image/jpeg");
  EXPECT_NE(field(request, "Authorization")
                .find("/20240105/us-east-1/s3/aws4_request, "
                      "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, "),
            std::string::npos);
}

TEST(AWSSignatureV4, LeavesAnUnsignedPayloadUnread) {
  const auto sign = [](std::string_view body) {
    const auto url = Url::parse("http://h/k").value();
    return kSigner.signedRequest("PUT", url, {}, bytesOf(body), true, kMay2013);
  };
  EXPECT_EQ(field(sign("one"), "x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(field(sign("one"), "Authorization"), field(sign("another"), "Authorization"));
}

TEST(AWSSignatureV4, CanonicalisesQueries) {
  const std::pair<std::string, std::string> cases[] = {
      {"uploadId=abc&partNumber=2", "partNumber=2&uploadId=abc"},
      {"a=2&a=1&A=3", "A=3&a=2&a=1"},
      {"v=x%20y+z/~-._", "v=x%20y%2Bz%2F~-._"},
      {"&&b&", "=&=&=&b="},
      {"v=%ff", "v=%25ff"},  // Not UTF-8 once decoded: used as it stands.
  };
  for (const auto& [query, canonical] : cases) {
    EXPECT_EQ(SigningSteps::canonicalQuery(query), canonical) << query;
  }
}

TEST(AWSSignatureV4, CanonicalisesPathsAndHeaders) {
  EXPECT_EQ(SigningSteps::canonicalRequest("http://h", {{"a", "a", "1"}, {"b", "B", " x  y "}}),
            "GET\n/\n\na:1\nb: x  y \n\na;b\nHASH");
  const std::pair<std::string, std::string> paths[] = {
      {"/b//./../x/", "/b//./../x/"},
      {"/b/a%20+b=c:d@e!$&'()*,;", "/b/a%20%2Bb%3Dc%3Ad%40e%21%24%26%27%28%29%2A%2C%3B"},
      {"/b/100%2525", "/b/100%2525"},
  };
  for (const auto& [path, canonical] : paths) {
    EXPECT_EQ(SigningSteps::canonicalRequest("http://h" + path, {}),
              "GET\n" + canonical + "\n\n\n\nHASH");
  }
}

std::string fromHex(std::string_view digits) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string authorizationFor(const std::vector<std::string>& fields) {
  AWSSignatureV4::Headers headers;
  for (std::size_t i = 9; i + 1 < fields.size(); i += 2) headers[fields[i]] = fields[i + 1];
  const AWSSignatureV4 signer(fields.at(0), fields.at(1), fields.at(2));
  const sys_seconds date(seconds(std::stoll(fields.at(3))));
  const auto request =
      signer.signedRequest(fields.at(4), Url::parse(fields.at(5)).value(), headers,
                           bytesOf(fields.at(7)), fields.at(6) == "unsigned", date);
  return field(request, "Authorization");
}

TEST(AWSSignatureV4, AgreesWithAnIndependentSigner) {
  std::ifstream signedRequests(testing::testData("signatures/signed.txt"));
  int compared = 0;
  for (std::string line; std::getline(signedRequests, line); ++compared) {
    std::vector<std::string> fields;
    for (const auto part : std::views::split(line, '\t')) {
      fields.push_back(fromHex(std::string_view(part)));
    }
    EXPECT_EQ(authorizationFor(fields), fields.at(8)) << fields.at(4) << " " << fields.at(5);
  }
  EXPECT_EQ(compared, 200);
}

}  // namespace
}  // namespace orvane
