"""Runs through a real proxy named in the environment, as a user behind one would."""
import os
import shutil
import unittest

from harness import LOCAL, Home, Proxy, Release

USER, PASSWORD = "talvo-proxy-user", "s3cret-proxy-pass"


@unittest.skipUnless(shutil.which("tinyproxy"), "needs tinyproxy")
class ProxyTest(unittest.TestCase):
    def setUp(self):
        self.homes = []
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.stop()
        for home in self.homes:
            home.cleanup()

    def started(self, server):
        self.servers.append(server)
        return server.start()

    def test_runs_through_the_proxy(self):
        refused = "server: HTTP 407 for /update/stable/manifest.json"
        cases = [
            # name, the proxy's credentials, those in the proxy address, exit code, log line
            ("no authentication", None, "", 0, "status Done 100%"),
            ("Basic, with the credentials in the address", (USER, PASSWORD),
             f"{USER}:{PASSWORD}@", 0, "status Done 100%"),
            ("Basic, no credentials in the address", (USER, PASSWORD), "", 4, refused),
            # tinyproxy turns down wrong credentials with 401, not with another 407.
            ("Basic, a wrong password in the address", (USER, PASSWORD), f"{USER}:wrong-pass@",
             4, "server: HTTP 401 for /update/stable/manifest.json"),
        ]
        for name, credentials, userinfo, expected, line in cases:
            with self.subTest(name):
                home = Home()
                self.homes.append(home)
                release = self.started(Release(os.path.join(home.root, "release")))
                proxy = self.started(Proxy(os.path.join(home.root, "proxy"), credentials))
                # Nothing may bypass the proxy for the loopback release server.
                env = {"http_proxy": proxy.address(userinfo), "no_proxy": "", "NO_PROXY": ""}
                code, _, err = home.run(LOCAL, "--headless", "--base-url", release.url,
                                        "--allow-unsigned", env=env)
                self.assertEqual(code, expected, err)
                log = home.log_lines()
                self.assertIn(line, log)
                text = "\n".join(log) + err
                for secret in (USER, PASSWORD, "wrong-pass"):
                    self.assertNotIn(secret, text)
                requests = release.requests()
                if expected == 0:
                    self.assertEqual(len(requests), 3)
                    for request in requests:
                        self.assertIn(Proxy.NAME, request["via"] or "")
                else:
                    self.assertEqual(requests, [])


if __name__ == "__main__":
    unittest.main()
