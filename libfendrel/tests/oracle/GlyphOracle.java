// Prints the glyphs the reference PDF text engine hands to its line layout, one
// tab-separated line per glyph, for comparison with our own glyph reports.
// Test use only: run with the reference engine's jars on the class path.
//
// usage: java GlyphOracle.java file.pdf...
//        java GlyphOracle.java --text file.pdf...
//        java GlyphOracle.java --extract-bench file.pdf rounds
import java.io.File;
import java.io.IOException;
import java.util.List;

import org.apache.pdfbox.pdmodel.PDDocument;
import org.apache.pdfbox.pdmodel.font.PDFont;
import org.apache.pdfbox.pdmodel.font.PDFontDescriptor;
import org.apache.pdfbox.text.PDFTextStripper;
import org.apache.pdfbox.text.TextPosition;
import org.apache.pdfbox.util.Matrix;
import org.apache.pdfbox.util.Vector;

public class GlyphOracle {
    static final class Dumper extends PDFTextStripper {
        final int page;
        final StringBuilder out;

        Dumper(int page, StringBuilder out) throws IOException {
            this.page = page;
            this.out = out;
            setSpacingTolerance(1.0f);
            setSortByPosition(false);
            setSuppressDuplicateOverlappingText(true);
            setShouldSeparateByBeads(true);
            setStartPage(page);
            setEndPage(page);
        }

        @Override
        protected void writePage() throws IOException {
            for (int group = 0; group < charactersByArticle.size(); group++) {
                for (TextPosition t : charactersByArticle.get(group)) {
                    line(group, t);
                }
            }
        }

        private void line(int group, TextPosition t) throws IOException {
            Matrix m = t.getTextMatrix();
            StringBuilder cps = new StringBuilder();
            t.getUnicode().codePoints().forEach(cp -> {
                if (cps.length() > 0) cps.append(' ');
                cps.append(Integer.toHexString(cp));
            });
            String[] cols = {
                Integer.toString(page - 1), Integer.toString(group), cps.toString(),
                f(m.getValue(0, 0)), f(m.getValue(0, 1)), f(m.getValue(1, 0)), f(m.getValue(1, 1)),
                f(m.getTranslateX()), f(m.getTranslateY()), f(t.getEndX()), f(t.getEndY()),
                f(t.getXDirAdj()), f(t.getYDirAdj()), f(t.getWidthDirAdj()), f(t.getHeightDir()),
                f(t.getWidthOfSpace()), f(t.getFontSize()), f(t.getDir()), Integer.toString(t.getRotation()),
                f(t.getPageWidth()), f(t.getPageHeight()), Integer.toString(t.getIndividualWidths().length),
                String.valueOf(t.getFont().getName()), f(roundedSize(t)),
            };
            out.append(String.join("\t", cols)).append('\n');
        }

        // The word font size: the glyph's em box mapped to the page, rounded.
        private float roundedSize(TextPosition t) throws IOException {
            PDFont font = t.getFont();
            float fs = t.getFontSize();
            PDFontDescriptor fd = font.getFontDescriptor();
            if (fd == null) return fs;
            int code = t.getCharacterCodes()[0];
            float w = font.getWidth(code) * 0.001f * fs * 1.0f;
            float rise = 0f;
            float x1, y1, x2, y2;
            if (!font.isVertical()) {
                float descent = fd.getDescent() * 0.001f * fs;
                x1 = 0; y1 = descent + rise; x2 = w; y2 = descent + rise + fs;
            } else {
                Vector v = font.getDisplacement(code);
                float h = v.getX() == 0 ? fs * 0.5f : v.getX() * fs * 0.001f;
                float vv = (1000 - v.getY()) * fs * 0.001f;
                x1 = -h; y1 = w + vv + rise; x2 = fs - h; y2 = vv + rise;
            }
            Matrix m = t.getTextMatrix();
            float a = m.getValue(0, 0), b = m.getValue(0, 1), c = m.getValue(1, 0), d = m.getValue(1, 1);
            float e = m.getTranslateX(), ff = m.getTranslateY();
            float px1 = x1 * a / fs + y1 * c / fs + e, py1 = x1 * b / fs + y1 * d / fs + ff;
            float px2 = x2 * a / fs + y2 * c / fs + e, py2 = x2 * b / fs + y2 * d / fs + ff;
            float extent = font.isVertical() ? Math.max(px1, px2) - Math.min(px1, px2)
                                             : Math.max(py1, py2) - Math.min(py1, py2);
            return Math.round(extent);
        }

        private static String f(float v) {
            return Float.toString(v);
        }
    }

    public static void main(String[] args) throws IOException {
        if (args.length == 3 && args[0].equals("--extract-bench")) {
            bench(new File(args[1]), Integer.parseInt(args[2]));
            return;
        }
        if (args.length > 0 && args[0].equals("--text")) {
            text(java.util.Arrays.copyOfRange(args, 1, args.length));
            return;
        }
        StringBuilder out = new StringBuilder();
        for (String path : args) {
            try (PDDocument doc = PDDocument.load(new File(path))) {
                out.append("#file\t").append(new File(path).getName()).append('\n');
                for (int p = 1; p <= doc.getNumberOfPages(); p++) {
                    new Dumper(p, out).getText(doc);
                }
            }
        }
        System.out.print(out);
    }

    // The text of each page as the reference engine reads it with its lines sorted by
    // position: "#file" and "#page" lines, then the page's text lines.
    private static void text(String[] paths) throws IOException {
        StringBuilder out = new StringBuilder();
        for (String path : paths) {
            try (PDDocument doc = PDDocument.load(new File(path))) {
                out.append("#file\t").append(new File(path).getName()).append('\n');
                for (int p = 1; p <= doc.getNumberOfPages(); p++) {
                    PDFTextStripper stripper = new PDFTextStripper();
                    stripper.setSortByPosition(true);
                    stripper.setStartPage(p);
                    stripper.setEndPage(p);
                    out.append("#page\t").append(p - 1).append('\n').append(stripper.getText(doc));
                }
            }
        }
        System.out.print(out);
    }

    // Steady-state text extraction of one file: warm-up rounds, then timed rounds.
    // Prints pages per second, the process's CPU seconds of the timed rounds (all
    // threads) and its peak resident memory.
    private static void bench(File file, int rounds) throws IOException {
        int pages = 0;
        for (int i = 0; i < 3; i++) pages = extract(file);
        com.sun.management.OperatingSystemMXBean os =
            (com.sun.management.OperatingSystemMXBean) java.lang.management.ManagementFactory.getOperatingSystemMXBean();
        long cpuStart = os.getProcessCpuTime();
        long start = System.nanoTime();
        for (int i = 0; i < rounds; i++) extract(file);
        double seconds = (System.nanoTime() - start) / 1e9;
        double cpu = (os.getProcessCpuTime() - cpuStart) / 1e9;
        System.out.printf("pages_per_s=%.3f cpu_s=%.3f peak_kib=%d%n", pages * rounds / seconds, cpu, peakKib());
    }

    private static long peakKib() throws IOException {
        for (String line : java.nio.file.Files.readAllLines(java.nio.file.Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmHWM:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        }
        return -1;
    }

    private static int extract(File file) throws IOException {
        try (PDDocument doc = PDDocument.load(file)) {
            PDFTextStripper stripper = new PDFTextStripper();
            stripper.getText(doc);
            return doc.getNumberOfPages();
        }
    }
}
