// The start of every navigation, on the page's timeline as a mark that names the route: profilers and the
// benches measure what a user waits for from there. Only the latest is kept.
export default defineNuxtPlugin(() => {
  useRouter().beforeEach((to) => {
    performance.clearMarks("route-start");
    performance.mark("route-start", { detail: to.fullPath });
  });
});
