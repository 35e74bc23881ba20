<?php
// PHP's SOAP client against kvplatform's catalogue image service:
// php php_catalogue_client.php URL ARTICLE EAN CODE
// Calls every operation and prints what came back as JSON for the test to check; pictures as
// their size, their first two bytes and, for BMPs, their width and height.
ini_set('soap.wsdl_cache_enabled', '0');
[$script, $url, $article, $ean, $code] = $argv;
$client = new SoapClient(__DIR__ . '/catalogueservice.wsdl', [
    'location' => $url, 'soap_version' => SOAP_1_1, 'exceptions' => true,
]);
function picture($answer) {
    $bytes = $answer['aImg'];
    $out = ['return' => $answer['return'], 'size' => strlen($bytes), 'magic' => substr($bytes, 0, 2)];
    if (substr($bytes, 0, 2) === 'BM' && strlen($bytes) >= 26) {
        $out['width'] = unpack('V', substr($bytes, 18, 4))[1];
        $out['height'] = unpack('V', substr($bytes, 22, 4))[1];
    }
    return $out;
}
$out = [];
$out['preview'] = picture($client->getArticleImagePreview($article, 1, 100));
$out['byCode'] = picture($client->getArticleImagePreview($code, 1, 64));
$out['image'] = picture($client->getArticleImage($article, 1));
$out['imagePreview'] = picture($client->getImagePreview($article, 50));
$out['named'] = picture($client->getImage($article));
$out['drawing'] = picture($client->getConstructionDrawing($article));
$out['ean'] = picture($client->getEANImage($ean, 1));
$out['eanPreview'] = picture($client->getEANImagePreview($ean, 1, 32));
$out['description'] = $client->getArticleNumberDescription($article, 'EN');
$out['codeDescription'] = $client->getArticleCodeDescription($code, 'EN');
try {
    $client->getArticleImagePreview('NO-SUCH', 1, 100);
    $out['missing'] = 'answered';
} catch (SoapFault $fault) {
    $out['missing'] = $fault->getMessage();
}
echo json_encode($out), "\n";
